/*
 * Keeps one running instance per name by an flock on a lock file, and lets a later start hand
 * image paths to the holder over a Unix socket. acquire takes the lock first and only then
 * replaces the socket, whose watch on the GLib main loop reads one request per connection and
 * calls on_present_. ask_to_present is the sending side and shares the request format with
 * read_request and images_of; no reply is sent back.
 */
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {
// The request, then each image path ended by a NUL (a path may hold a newline).
constexpr const char request_text[] = "present\n";
constexpr size_t request_limit = 1 << 20;

// What a later start sent, up to its end of stream; a peer that stalls is
// cut off after half a second without a byte.
std::string read_request(int c) {
    std::string got;
    char buf[4096];
    while (got.size() < request_limit) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 500) != 1) break;
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// The caller has already checked the 8-byte prefix, so the walk starts at offset 8. If "/a", a NUL
// and "/b" follow it, the result is just "/a"; empty and relative entries are skipped.
std::vector<std::string> images_of(const std::string& request) {
    std::vector<std::string> images;
    size_t pos = sizeof request_text - 1;
    while (pos < request.size()) {
        const size_t end = request.find('\0', pos);
        if (end == std::string::npos) break;  // cut short: the unfinished path is dropped
        if (end > pos && request[pos] == '/') images.push_back(request.substr(pos, end - pos));
        pos = end + 1;
    }
    return images;
}

// False when the path and its closing NUL do not fit sun_path; a shortened path would name another
// socket.
bool make_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}
}  // namespace

std::string single_instance::base_path(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/" + name;
    // /tmp is shared by every user: keep each user's instance apart.
    return "/tmp/" + name + "-" + std::to_string(getuid());
}

std::unique_ptr<single_instance> single_instance::acquire(const std::string& name, present_fn on_present) {
    const std::string base = base_path(name);
    // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the lock, which
    // could then outlive this process.
    int fd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<single_instance> self(new single_instance);
    self->lock_fd_ = fd;
    self->on_present_ = std::move(on_present);
    self->socket_path_ = base + ".sock";

    // We hold the lock, so a socket file left there is stale.
    unlink(self->socket_path_.c_str());
    sockaddr_un addr;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A failure here still returns the instance: it holds the lock, but listen_fd_ stays -1 and
    // later starts cannot reach it.
    if (s >= 0 && make_address(self->socket_path_, addr) &&
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 4) == 0) {
        chmod(self->socket_path_.c_str(), 0600);
        self->listen_fd_ = s;
        // The watch keeps a plain pointer to the object. Moving the unique_ptr leaves the object
        // in place, and the destructor removes the watch.
        self->watch_ = g_unix_fd_add(
            s, G_IO_IN,
            [](int listen_fd, GIOCondition, gpointer data) -> gboolean {
                auto* me = static_cast<single_instance*>(data);
                int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return G_SOURCE_CONTINUE;
                // A peer that never writes does not hold up the UI.
                const std::string request = read_request(c);
                close(c);
                if (request.compare(0, sizeof request_text - 1, request_text) == 0 && me->on_present_)
                    me->on_present_(images_of(request));
                return G_SOURCE_CONTINUE;
            },
            self.get());
    } else if (s >= 0) {
        close(s);
    }
    return self;
}

bool single_instance::ask_to_present(const std::string& name, const std::vector<std::string>& images) {
    sockaddr_un addr;
    if (!make_address(base_path(name) + ".sock", addr)) return false;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    std::string request = request_text;
    for (const auto& image : images)
        if (!image.empty() && image.front() == '/' && image.find('\0') == std::string::npos) request += image + '\0';
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (size_t sent = 0; ok && sent < request.size();) {
        // send may take only part of the request, so the loop goes on from sent; MSG_NOSIGNAL
        // turns a vanished peer into an error instead of a SIGPIPE.
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) sent += size_t(n);
    }
    close(s);
    return ok;
}

// The watch goes first, as its callback uses the descriptor and this object. The socket file goes
// before the lock is released; otherwise a new holder's fresh socket could be deleted.
single_instance::~single_instance() {
    if (watch_) g_source_remove(watch_);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace os
