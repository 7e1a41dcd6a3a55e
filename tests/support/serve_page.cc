// A local HTTPS server for the demo and the whole-run benchmark: serves one
// file as the answer to every GET, keeping connections open between requests.
// Usage: scrap_serve --cert <chain.pem> --key <key.pem> --port <n> --file <page>
// Prints "ready" once it listens; runs until it is killed.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/tls_server.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* need : {"--cert", "--key", "--port", "--file"}) {
    if (!args.count(need)) {
      std::fprintf(stderr, "usage: scrap_serve --cert <chain.pem> --key <key.pem> --port <n> --file <page>\n");
      return 2;
    }
  }
  std::ifstream in(args["--file"], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "scrap_serve: cannot read %s\n", args["--file"].c_str());
    return 2;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";

  testing_support::TlsServerOptions options;
  options.chainFile = args["--cert"];
  options.keyFile = args["--key"];
  options.port = std::stoi(args["--port"]);
  testing_support::TlsServer server(
      [&](testing_support::TlsSession& peer) {
        if (!peer.handshakeDone()) return;
        for (;;) {
          std::string request = peer.readUntil("\r\n\r\n");
          if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) break;
          if (!peer.sendAll(head) || !peer.sendAll(body)) return;
        }
        peer.close();
      },
      options);
  std::printf("ready %d\n", server.port());
  std::fflush(stdout);
  for (;;) pause();
}
