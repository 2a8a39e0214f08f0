// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeadlessChromium.h"

#include "qt_test_support.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointF>
#include <QTimer>
#include <QWebSocket>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(const std::string& path)
{
    // An unreadable file gives an empty string, so a caller can poll for a file that does not
    // exist yet.
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace

bool HeadlessChromium::installed() { return ::access(kBinary, X_OK) == 0; }

HeadlessChromium::HeadlessChromium(const std::string& directory, const std::string& name, const QStringList& arguments)
{
    m_profile = directory + "/" + name + "-profile";
    m_logPath = directory + "/" + name + ".log";
    ::mkdir(m_profile.c_str(), 0700);
    // Port 0 lets the browser pick a free port, so several can run side by side; connectToPage()
    // learns the number from the profile directory.
    std::vector<std::string> args = {
        kBinary, "--headless=new", "--disable-gpu", "--user-data-dir=" + m_profile,
        "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
        // Nothing of its own goes out: no updates, sync, field trials or QUIC.
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-first-run", "--disable-quic", "--no-default-browser-check", "--disable-domain-reliability",
        "--disable-client-side-phishing-detection", "--disable-features=MediaRouter,OptimizationHints,Translate",
        "--no-proxy-server", "--window-size=1024,768",
    };
    // Its sandbox needs user namespaces a root process does not get.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    for (const QString& argument : arguments) args.push_back(argument.toStdString());
    args.push_back("about:blank");

    m_pid = ::fork();
    // Parent and child both call setpgid, so the group exists whichever of them runs first. stop()
    // relies on it to signal the whole group.
    if (m_pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        std::vector<char*> argv;
        // The pointers refer to the child's copy of args, which lives until exec replaces the
        // process.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(kBinary, argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_error = "fork failed";
        return;
    }
    ::setpgid(m_pid, m_pid);
    // The constructor blocks until the page is attached or a step fails, in which case m_error
    // holds the reason.
    m_ready = connectToPage();
}

HeadlessChromium::~HeadlessChromium() { stop(); }

std::string HeadlessChromium::log() const { return ReadAll(m_logPath); }

void HeadlessChromium::stop()
{
    // Once the socket is gone, call() returns nothing at once instead of waiting for its timeout.
    m_socket.reset();
    if (m_pid <= 0) return;
    // The whole group: the browser's renderer and helper processes too.
    ::kill(-m_pid, SIGTERM);
    // 100 rounds of 50 ms give the browser about five seconds to exit before the group is killed.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            ::kill(-m_pid, SIGKILL);  // helpers that outlived it
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Marks the browser as stopped, so the destructor can call stop() again without signalling a
    // reused pid.
    m_pid = -1;
}

bool HeadlessChromium::connectToPage()
{
    // The browser writes its port and endpoint once it listens.
    std::string active;
    // The newline test skips a file that is missing, still empty or cut off within its first line.
    const bool written = WaitUntil([&] {
        active = ReadAll(m_profile + "/DevToolsActivePort");
        return active.find('\n') != std::string::npos;
    }, 30000);
    if (!written) {
        m_error = "no DevToolsActivePort; browser log:\n" + log();
        return false;
    }
    const QStringList lines = QString::fromStdString(active).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        m_error = "DevToolsActivePort unreadable: " + active;
        return false;
    }
    m_socket = std::make_unique<QWebSocket>();
    // A reply arrives as one message, so large results need a high limit, here 256 MiB.
    m_socket->setMaxAllowedIncomingMessageSize(256 * 1024 * 1024);
    // Messages are only queued here; call() looks for its reply among them. They arrive only while
    // the event loop runs, so a wait must keep it running.
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        m_replies.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0], lines[1])));
    if (!WaitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 10000)) {
        m_error = "DevTools socket did not connect";
        return false;
    }
    std::optional<QJsonObject> targets = call("Target.getTargets");
    if (!targets) return false;
    QString page;
    // There is no break, so with several pages the last one listed is used.
    for (const QJsonValue& target : targets->value("targetInfos").toArray())
        if (target["type"].toString() == "page") page = target["targetId"].toString();
    if (page.isEmpty()) {
        m_error = "no page target";
        return false;
    }
    // With flatten, page commands share this socket and are told apart by their sessionId.
    std::optional<QJsonObject> attached = call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}});
    if (!attached) return false;
    m_session = attached->value("sessionId").toString();
    // m_session is set by now, so both commands reach the page and not the browser.
    return call("Runtime.enable").has_value() && call("Page.enable").has_value();
}

std::optional<QJsonObject> HeadlessChromium::call(const QString& method, const QJsonObject& params, int milliseconds)
{
    if (!m_socket) return std::nullopt;
    // Each command gets a fresh id, so a late reply to one that timed out cannot be taken for the
    // answer to a later one.
    const int id = m_nextId++;
    QJsonObject command {{"id", id}, {"method", method}, {"params", params}};
    // Target commands go to the browser; the rest to the attached page.
    if (!m_session.isEmpty() && !method.startsWith("Target.")) command["sessionId"] = m_session;
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    std::optional<QJsonObject> reply;
    WaitUntil([&] {
        // A matching reply leaves the queue at once. Only when there is none are messages without
        // an id dropped; replies to other commands stay.
        for (qsizetype i = 0; i < m_replies.size(); ++i) {
            if (m_replies[i].value("id").toInt() != id) continue;
            reply = m_replies.takeAt(i);
            return true;
        }
        // Events are of no use here; they would only pile up.
        m_replies.erase(std::remove_if(m_replies.begin(), m_replies.end(),
                                       [](const QJsonObject& message) { return !message.contains("id"); }),
                        m_replies.end());
        return false;
    }, milliseconds);
    if (!reply) {
        m_error = "no reply to " + method.toStdString();
        return std::nullopt;
    }
    if (reply->contains("error")) {
        m_error = method.toStdString() + ": " + QJsonDocument(reply->value("error").toObject()).toJson().toStdString();
        return std::nullopt;
    }
    // A command with nothing to return yields an empty object, which still counts as success for
    // callers that test has_value().
    return reply->value("result").toObject();
}

std::optional<QJsonValue> HeadlessChromium::evaluate(const QString& expression, int milliseconds)
{
    // awaitPromise makes a promise yield its resolved value, and returnByValue sends that value as
    // JSON instead of a handle to an object in the page.
    std::optional<QJsonObject> result = call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
        milliseconds);
    if (!result) return std::nullopt;
    // A script that throws still gets a normal protocol reply, so call() succeeds and the
    // exception has to be looked for in the result.
    if (result->contains("exceptionDetails")) {
        m_error = "script failed: "
            + QJsonDocument(result->value("exceptionDetails").toObject()).toJson(QJsonDocument::Compact).toStdString();
        return std::nullopt;
    }
    // An expression that gives undefined has no "value" entry. The caller then gets a QJsonValue
    // of type Undefined, not an empty optional.
    return result->value("result").toObject().value("value");
}

bool HeadlessChromium::navigate(const QString& url)
{
    // True means that the browser answered the command, not that the page has loaded. Follow it
    // with waitFor() on something the page sets.
    return call("Page.navigate", {{"url", url}}).has_value();
}

bool HeadlessChromium::waitFor(const QString& expression, int milliseconds)
{
    return WaitUntil([&] {
        // A failed evaluation counts as "not yet", so the wait survives a page that is still
        // loading. Only a JSON true ends it: "items.length" giving 3 does not, while "items.length
        // == 3" does.
        std::optional<QJsonValue> value = evaluate(expression, 2000);
        return value && value->toBool();
    }, milliseconds);
}

bool HeadlessChromium::touch(const QString& type, const QList<QPointF>& points)
{
    QJsonArray touchPoints;
    // Coordinates are CSS pixels from the top left of the viewport. The protocol wants an empty
    // list for touchEnd and touchCancel.
    for (const QPointF& point : points) touchPoints.append(QJsonObject {{"x", point.x()}, {"y", point.y()}});
    return call("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", touchPoints}}).has_value();
}

bool HeadlessChromium::insertText(const QString& text)
{
    // The text goes to the focused element without key presses, so a page that listens for keydown
    // sees none.
    return call("Input.insertText", {{"text", text}}).has_value();
}
