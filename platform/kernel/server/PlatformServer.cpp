// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformServer.h"

#include "ListeningSocket.h"
#include "Session.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace skervalin::server {

using namespace protocol;

namespace {

// Far beyond what a desktop needs, far below the descriptor limit.
constexpr size_t kMaxSessions = 512;

} // namespace

// Runs a single-threaded epoll loop over three kinds of descriptor: the listener, a wake eventfd
// and one socket per session. Readiness on the listener leads to acceptAll(), on a session's
// socket to serve(), and on the eventfd to endAll() and the end of the thread. Create() must have
// added the listener and the eventfd to the poller before start(). Other threads reach the running
// loop through stop(), which writes to the eventfd and joins, so the session map needs no lock.
class PlatformServer::Loop {
public:
    Loop(KernelBackend& backend, DisplayBackend* displays, std::unique_ptr<ListeningSocket> listener,
         UniqueFd poller, UniqueFd wake, Log log)
        : backend_(backend), displays_(displays), listener_(std::move(listener)), poller_(std::move(poller)),
          wake_(std::move(wake)), log_(std::move(log)), spare_(open("/dev/null", O_RDONLY | O_CLOEXEC))
    {
    }

    void start() { thread_ = std::thread([this] { run(); }); }

    // Does nothing before start() or after an earlier stop(), so the destructor can call it again.
    // It must not run on the server thread, which would then join itself.
    void stop()
    {
        if (!thread_.joinable())
            return;
        // The loop never reads the eventfd, so the wake-up stays pending until epoll_wait reports
        // it, even when the thread is busy serving at this moment.
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof(one));
        thread_.join();
    }

    const std::string& path() const { return listener_->path(); }

private:
    void run()
    {
        epoll_event events[64];
        for (;;) {
            int count = epoll_wait(poller_.get(), events, 64, -1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                log(std::string("platform server stops: ") + std::strerror(errno));
                break;
            }
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                // Events left in this batch are dropped: every session ends here anyway.
                if (fd == wake_.get()) {
                    endAll();
                    return;
                }
                if (fd == listener_->get())
                    acceptAll();
                else
                    serve(fd, events[i].events);
            }
        }
        endAll();
    }

    // Takes connections until accept4 has none left. A connection that is turned away closes when
    // its UniqueFd leaves scope, without a reply.
    void acceptAll()
    {
        for (;;) {
            UniqueFd socket(accept4(listener_->get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!socket) {
                if (errno == EMFILE || errno == ENFILE)
                    shedOne();
                else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR
                         && errno != ECONNABORTED)
                    log(std::string("accept failed: ") + std::strerror(errno));
                // An interrupted call or a connection aborted by its peer says nothing about the
                // next one, so those two retry. After any other error the listener, if still
                // readable, is reported again by the next epoll_wait.
                if (errno != EINTR && errno != ECONNABORTED)
                    return;
                continue;
            }
            ucred peer{};
            if (!ReadPeerCredentials(socket.get(), &peer)) {
                log("refused a connection without credentials");
                continue;
            }
            if (!IsTrustedPeer(peer)) {
                log("refused a connection from uid " + std::to_string(peer.uid));
                continue;
            }
            if (sessions_.size() >= kMaxSessions)
                continue;
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = socket.get();
            if (epoll_ctl(poller_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0)
                continue;
            // The number is saved first because the move below empties `socket`; it becomes the
            // map key that serve() looks up.
            int fd = socket.get();
            sessions_.emplace(fd, std::make_unique<Session>(std::move(socket), peer, backend_, displays_));
        }
    }

    // Out of descriptors: the waiting connection would keep the listener
    // readable for ever, so accept it with the spare one and let it go.
    void shedOne()
    {
        // Closing the spare frees one slot for accept4; the temporary closes the connection at
        // once, which frees the slot again for reopening the spare.
        spare_.reset();
        UniqueFd(accept4(listener_->get(), nullptr, nullptr, SOCK_CLOEXEC));
        spare_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        log("out of descriptors: a connection was refused");
    }

    void serve(int fd, uint32_t events)
    {
        auto found = sessions_.find(fd);
        if (found == sessions_.end())
            return;
        bool keep = true;
        // Input goes before hang-up, so requests a peer sent just before closing are still
        // answered. Each event serves one request; polling is level-triggered, so further ones
        // come up again in the next round and no busy peer holds the loop.
        if (events & EPOLLIN)
            keep = found->second->serveOne();
        else if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP))
            keep = false;
        if (!keep)
            end(found);
    }

    void end(std::unordered_map<int, std::unique_ptr<Session>>::iterator session)
    {
        // Removed from the poller while the descriptor is still open. The session leaves the map
        // before its end() runs, and its socket closes last, when `ending` goes out of scope.
        epoll_ctl(poller_.get(), EPOLL_CTL_DEL, session->first, nullptr);
        std::unique_ptr<Session> ending = std::move(session->second);
        sessions_.erase(session);
        ending->end();
    }

    void endAll()
    {
        while (!sessions_.empty())
            end(sessions_.begin());
    }

    void log(const std::string& line)
    {
        if (log_)
            log_(line);
    }

    KernelBackend& backend_;
    DisplayBackend* displays_;
    std::unique_ptr<ListeningSocket> listener_;
    UniqueFd poller_;
    UniqueFd wake_;
    Log log_;
    // Held open in reserve so that shedOne() has a descriptor to give up.
    UniqueFd spare_;
    // Keyed by the session's socket descriptor, the same number its epoll events carry.
    std::unordered_map<int, std::unique_ptr<Session>> sessions_;
    std::thread thread_;
};

std::unique_ptr<PlatformServer> PlatformServer::Create(KernelBackend& backend,
                                                       const SocketLocation& location, Log log,
                                                       std::string* error, DisplayBackend* displays)
{
    std::unique_ptr<ListeningSocket> listener = ListeningSocket::Create(location, error);
    if (!listener)
        return nullptr;
    UniqueFd poller(epoll_create1(EPOLL_CLOEXEC));
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!poller || !wake) {
        *error = std::string("cannot set up polling: ") + std::strerror(errno);
        return nullptr;
    }
    // The poller stores descriptor numbers, which stay the same when the owning objects move into
    // the Loop below.
    for (int fd : {listener->get(), wake.get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            *error = std::string("cannot set up polling: ") + std::strerror(errno);
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<PlatformServer>(new PlatformServer(std::make_unique<Loop>(
        backend, displays, std::move(listener), std::move(poller), std::move(wake), std::move(log))));
}

PlatformServer::PlatformServer(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

PlatformServer::~PlatformServer()
{
    // Destroying a std::thread that is still joinable terminates the process, so the loop must be
    // joined before it goes.
    stop();
}

void PlatformServer::start()
{
    loop_->start();
}

void PlatformServer::stop()
{
    loop_->stop();
}

const std::string& PlatformServer::path() const
{
    return loop_->path();
}

} // namespace skervalin::server
