// A cpp-httplib HTTPS server on 127.0.0.1 and a free port, with a certificate
// authority and a server certificate for 127.0.0.1 made at start with the
// openssl tool. Clients trust it only through caFile(); anything that uses the
// system's authorities sees a certificate from an unknown authority.
#pragma once

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dedava::testing {

// Construction makes the certificates in a scratch folder and loads them into an httplib TLS
// server, which a caller fills with handlers through server() before start(). start() binds a port
// and listens on a background thread, and stop() or the destructor ends that thread. url() holds a
// usable port only after start(), while caFile() is ready once the constructor returns.
class FakeHttpsService {
 public:
  FakeHttpsService() : folder_("https-service") {
    // The server reads both PEM files as it is constructed, so they must exist first.
    makeCertificates();
    server_ = std::make_unique<httplib::SSLServer>((folder_.path() / "server.pem").c_str(),
                                                   (folder_.path() / "server.key").c_str());
    if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server could not load its certificate");
  }
  ~FakeHttpsService() { stop(); }
  FakeHttpsService(const FakeHttpsService&) = delete;
  FakeHttpsService& operator=(const FakeHttpsService&) = delete;

  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test HTTPS server could not bind 127.0.0.1");
    // Binding came first, so port_ is already set for url() when the thread begins to listen. A
    // second start() needs a stop() before it, because assigning to a joinable std::thread
    // terminates the program.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls for at most 500 x 2 ms, about one second, then returns whether or not the server
    // reports running.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  void stop() {
    // Not joinable before start() or after an earlier stop(), so the destructor may call this
    // again.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  std::string url(const std::string& path = "") const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The PEM file of the authority that signed the server's certificate.
  std::string caFile() const { return (folder_.path() / "ca.pem").string(); }

 private:
  void openssl(std::vector<std::string> arguments) {
    ProcessSpec spec;
    spec.executable = "openssl";
    spec.arguments = std::move(arguments);
    // The bare file names in the arguments resolve inside the scratch folder.
    spec.workingDirectory = folder_.path();
    const auto result = runProcess(spec);
    if (!result.exit.succeeded()) {
      throw std::runtime_error("openssl could not make the test certificates (install the openssl package): " +
                               result.standardErrorTail);
    }
  }

  void makeCertificates() {
    // -nodes leaves the keys unencrypted, so nothing prompts for a passphrase.
    const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509", "-days", "2", "-subj", "/CN=Test Authority", "-keyout", "ca.key",
                                "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign"};
    // Goes in at index 1 because openssl wants its subcommand first: "req -newkey ec ... -x509
    // ...".
    ca.insert(ca.begin() + 1, key.begin(), key.end());
    openssl(ca);
    std::vector<std::string> request{"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"};
    request.insert(request.begin() + 1, key.begin(), key.end());
    openssl(request);
    // Clients that connect by address match it against an IP entry in subjectAltName.
    folder_.write("server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
             "-extfile", "server.ext", "-out", "server.pem"});
  }

  // Declared first, so destroyed last, after the server that loaded its files.
  ScratchFolder folder_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dedava::testing
