// SPDX-License-Identifier: GPL-3.0-or-later
// A real headless Chromium for the browser-viewer tests, and a small client
// of its DevTools protocol: the test loads pages, runs script in them and
// dispatches touches, clicks and text as a user's. The browser runs in a
// process group of its own, talks to loopback only, and is stopped by its
// pid when the object goes (also when a test fails).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

class QWebSocket;

class HeadlessChromium {
public:
    static constexpr const char* kBinary = "/usr/lib/chromium/chromium";

    // Starts the browser with a profile in `directory`/`name`; `arguments`
    // are added to the usual ones. Check ready() before use.
    HeadlessChromium(const std::string& directory, const std::string& name, const QStringList& arguments = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Whether the binary is installed at all.
    static bool installed();
    // Up, with a page attached; `error` says why not.
    bool ready() const { return m_ready; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_pid; }
    std::string log() const;

    // A DevTools command on the page; the result, or nullopt (error() says why).
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params = {}, int milliseconds = 15000);
    // Runs `expression` in the page (promises awaited) and returns its value.
    std::optional<QJsonValue> evaluate(const QString& expression, int milliseconds = 15000);
    bool navigate(const QString& url);
    // Waits until `expression` evaluates to true.
    bool waitFor(const QString& expression, int milliseconds);

    // Touch points in CSS pixels, as Input.dispatchTouchEvent takes them.
    bool touch(const QString& type, const QList<QPointF>& points);
    bool insertText(const QString& text);

    void stop();

private:
    bool connectToPage();

    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_error;
    std::string m_profile;
    std::string m_logPath;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_session;
    int m_nextId = 1;
    QList<QJsonObject> m_replies;
};
