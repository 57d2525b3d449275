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

#include <cstdlib>
#include <cstring>

namespace os {

namespace {
constexpr const char request_text[] = "present\n";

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

std::unique_ptr<single_instance> single_instance::acquire(const std::string& name, std::function<void()> on_present) {
    const std::string base = base_path(name);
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
    if (s >= 0 && make_address(self->socket_path_, addr) &&
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 4) == 0) {
        chmod(self->socket_path_.c_str(), 0600);
        self->listen_fd_ = s;
        self->watch_ = g_unix_fd_add(
            s, G_IO_IN,
            [](int listen_fd, GIOCondition, gpointer data) -> gboolean {
                auto* me = static_cast<single_instance*>(data);
                int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return G_SOURCE_CONTINUE;
                char buf[16] = {};
                pollfd p{c, POLLIN, 0};
                // A peer that never writes does not hold up the UI.
                if (poll(&p, 1, 500) == 1) {
                    ssize_t n = read(c, buf, sizeof buf - 1);
                    if (n > 0 && std::strncmp(buf, request_text, sizeof request_text - 1) == 0 && me->on_present_)
                        me->on_present_();
                }
                close(c);
                return G_SOURCE_CONTINUE;
            },
            self.get());
    } else if (s >= 0) {
        close(s);
    }
    return self;
}

bool single_instance::ask_to_present(const std::string& name) {
    sockaddr_un addr;
    if (!make_address(base_path(name) + ".sock", addr)) return false;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              write(s, request_text, sizeof request_text - 1) == static_cast<ssize_t>(sizeof request_text - 1);
    close(s);
    return ok;
}

single_instance::~single_instance() {
    if (watch_) g_source_remove(watch_);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace os
