// A TCP relay for the tests between clients and a PostgreSQL server on
// loopback: one thread that forwards the bytes of every link both ways and,
// once armed, cuts one link (closes both its sockets) at the server's reply
// to a write, so that the write has taken effect and the client never hears
// so. It reads the server's side as PostgreSQL wire protocol messages (a type
// byte and a 4-byte big-endian length that counts itself); the one-byte
// answers to the client's SSL or GSS requests at the start pass through.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hardening {

class PostgresRelay {
public:
    // Listens on a free port of 127.0.0.1 for clients of the server at
    // 127.0.0.1:serverPort.
    explicit PostgresRelay(int serverPort) : serverPort_(serverPort) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(wake_) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~PostgresRelay() {
        if (thread_.joinable()) {
            const char stop = 0;
            (void)!write(wake_[1], &stop, 1);
            thread_.join();
        }
        for (Link& l : links_) CloseLink(l);
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    PostgresRelay(const PostgresRelay&) = delete;
    PostgresRelay& operator=(const PostgresRelay&) = delete;

    // 0 when the relay could not listen.
    int Port() const { return port_; }

    // The next CommandComplete whose tag starts with `tag` ("INSERT 0 1",
    // "UPDATE 1") cuts its link: the server has run and committed the
    // statement, and the relay closes both sockets instead of forwarding that
    // reply; with `wholeReply`, right after forwarding it and the
    // ReadyForQuery that follows. (Qt's driver takes a CommandComplete as
    // success, whether or not the ReadyForQuery after it arrives, so a
    // forwarded CommandComplete is a post that succeeded.)
    void Arm(const std::string& tag, bool wholeReply = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        armedTag_ = tag;
        wholeReply_ = wholeReply;
    }
    // Links cut so far.
    int Cuts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cuts_;
    }

private:
    struct Link {
        int client = -1, server = -1;
        std::string fromServer;   // bytes of a message not yet whole
        bool framed = false;      // past the one-byte answers of the start
        bool cutAtReady = false;  // the armed reply came; cut after its ReadyForQuery
    };

    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    static void CloseLink(Link& l) {
        for (int* fd : {&l.client, &l.server})
            if (*fd >= 0) close(*fd), *fd = -1;
    }

    void Accept() {
        const int client = accept(listen_, nullptr, nullptr);
        if (client < 0) return;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = Loopback(serverPort_);
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            if (server >= 0) close(server);
            return;
        }
        Link l;
        l.client = client;
        l.server = server;
        links_.push_back(l);
    }

    // Forwards the whole messages of l.fromServer; false once the link is cut.
    bool ForwardMessages(Link& l) {
        std::string& in = l.fromServer;
        size_t at = 0;
        while (at < in.size()) {
            if (!l.framed && (in[at] == 'N' || in[at] == 'S' || in[at] == 'G')) {
                if (!SendAll(l.client, &in[at], 1)) return false;
                ++at;
                continue;
            }
            l.framed = true;
            if (in.size() - at < 5) break;
            uint32_t len;
            std::memcpy(&len, in.data() + at + 1, 4);
            len = ntohl(len);
            if (in.size() - at < 1 + static_cast<size_t>(len)) break;
            const char type = in[at];
            const std::string body = in.substr(at + 5, len - 4);
            bool cut = false, send = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (type == 'C' && !armedTag_.empty() && body.compare(0, armedTag_.size(), armedTag_) == 0) {
                    armedTag_.clear();
                    if (wholeReply_) l.cutAtReady = true;
                    else cut = true, send = false;
                } else if (type == 'Z' && l.cutAtReady) {
                    cut = true;
                }
                if (cut) ++cuts_;
            }
            if (send && !SendAll(l.client, in.data() + at, 1 + static_cast<size_t>(len))) return false;
            at += 1 + static_cast<size_t>(len);
            if (cut) return false;
        }
        in.erase(0, at);
        return true;
    }

    void Loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listen_, POLLIN, 0});
            for (const Link& l : links_) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) return;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) Accept();
            for (size_t i = 0; i + 2 < fds.size() && i / 2 < links_.size(); i += 2) {
                Link& l = links_[i / 2];
                char buf[65536];
                bool alive = true;
                if (fds[i + 2].revents) {  // client to server: passed on as it comes
                    const ssize_t n = recv(l.client, buf, sizeof buf, 0);
                    alive = n > 0 && SendAll(l.server, buf, static_cast<size_t>(n));
                }
                if (alive && fds[i + 3].revents) {
                    const ssize_t n = recv(l.server, buf, sizeof buf, 0);
                    alive = n > 0;
                    if (alive) l.fromServer.append(buf, static_cast<size_t>(n));
                    alive = alive && ForwardMessages(l);
                }
                if (!alive) CloseLink(l);
            }
            std::vector<Link> open;
            for (const Link& l : links_)
                if (l.client >= 0) open.push_back(l);
            links_.swap(open);
        }
    }

    int serverPort_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::vector<Link> links_;  // the relay thread's own
    mutable std::mutex mutex_;
    std::string armedTag_;
    bool wholeReply_ = false;
    int cuts_ = 0;
    std::thread thread_;
};

}  // namespace hardening
