// A tiny HTTP server of the test's own on 127.0.0.1, on a port that was
// free, for as long as the object lives: every request gets a WAV header
// that claims the longest data there is, then body bytes as the mode says.
// For the bounds of a URL input: a body without end, and one that drips.
#ifndef QUILLMERE_TESTS_LOOPBACK_HTTP_H
#define QUILLMERE_TESTS_LOOPBACK_HTTP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttp {
public:
  enum class Body {
    Endless, // zeros as fast as they go
    Drip,    // 64 KiB, then one byte every 50 ms
  };

  explicit LoopbackHttp(Body body) : body_(body) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { Accept(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    for (std::thread &client : clients_) {
      client.join();
    }
    close(listener_);
  }
  LoopbackHttp(const LoopbackHttp &) = delete;
  LoopbackHttp &operator=(const LoopbackHttp &) = delete;

  std::string Url(const std::string &name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

private:
  void Accept() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) == 1) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_.emplace_back([this, client] { Serve(client); });
        }
      }
    }
  }

  // Sends all of data; false once the client has gone or the server stops.
  bool Send(int client, const void *data, std::size_t size) {
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0 && !stop_) {
      pollfd ready{client, POLLOUT, 0};
      if (poll(&ready, 1, 50) != 1) {
        continue;
      }
      const ssize_t sent = send(client, bytes, size, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      bytes += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return !stop_;
  }

  void Serve(int client) {
    char request[4096];
    const ssize_t got = recv(client, request, sizeof request, 0);
    (void)got;
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\n\r\n";
    const auto u32 = [&head](uint32_t v) { head.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&head](uint16_t v) { head.append(reinterpret_cast<const char *>(&v), 2); };
    head += "RIFF";
    u32(0xffffffff);
    head += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    head += "data";
    u32(0xffffffff);
    const std::vector<char> block(64 * 1024, 0);
    bool open = Send(client, head.data(), head.size()) && Send(client, block.data(), block.size());
    while (open) {
      if (body_ == Body::Endless) {
        open = Send(client, block.data(), block.size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = Send(client, block.data(), 1);
      }
    }
    close(client);
  }

  Body body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;
};

#endif
