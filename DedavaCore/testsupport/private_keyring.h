// Keyring tests never touch the user's keyring. PrivateKeyring starts a
// Secret Service of the test program's own: a private session bus
// (dbus-run-session) with gnome-keyring-daemon on it, its login keyring
// unlocked with an empty password and kept in a scratch home. NoSecretService
// points the program at a session bus that does not exist. Both change this
// process's environment once, before any test runs, because the keyring
// library keeps its bus connection for the life of the process. A test
// program that uses them links PkgConfig::LIBSECRET.
#pragma once

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace dedava::testing {

// Sets HOME and the XDG folders to a scratch home, so that nothing the
// keyring or its library writes lands in the user's folders.
inline std::filesystem::path useScratchHome(const ScratchFolder& scratch) {
  namespace fs = std::filesystem;
  const fs::path home = scratch.path() / "home";
  const fs::path runtime = scratch.path() / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return home;
}

class PrivateKeyring : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
      ASSERT_TRUE(findExecutable(program))
          << program << " is missing: install the Debian packages dbus, gnome-keyring and libsecret-tools "
          << "(scripts/setup.sh installs them)";
    }
    scratch_ = std::make_unique<ScratchFolder>("keyring");
    useScratchHome(*scratch_);
    std::ofstream(stopFile()) << "running";
    // The keyring daemon reads the login password from its standard input:
    // an empty line. The bus address is handed over in a file, and every
    // output of the session goes to a log file, so that no daemon holds a pipe
    // of this process. The session lasts until the stop file goes away or this
    // process ends.
    ProcessSpec spec;
    spec.executable = "dbus-run-session";
    spec.arguments = {"--",
                      "sh",
                      "-c",
                      "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize || exit 1\n"
                      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$3.partial\" && mv \"$3.partial\" \"$3\"\n"
                      "while [ -e \"$1\" ] && kill -0 \"$2\" 2>/dev/null; do sleep 0.1; done",
                      "private-keyring",
                      stopFile().string(),
                      std::to_string(::getpid()),
                      addressFile().string()};
    spec.standardOutput = {OutputMode::file, logFile()};
    spec.standardError = {OutputMode::file, logFile()};
    session_ = std::make_unique<ChildProcess>(spec);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(addressFile()) && std::chrono::steady_clock::now() < deadline &&
           session_->isRunning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream stream(addressFile());
    std::string bus;
    std::getline(stream, bus);
    ASSERT_FALSE(bus.empty()) << "the private Secret Service did not start: " << log();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  }

  void TearDown() override {
    // The session bus is about to go away; this process must not exit with it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    secret_service_disconnect();
    std::error_code ignored;
    if (scratch_) std::filesystem::remove(stopFile(), ignored);
    if (session_ && !session_->waitFor(std::chrono::seconds(10))) session_->terminate();
  }

 private:
  std::filesystem::path stopFile() const { return scratch_->path() / "session-running"; }
  std::filesystem::path addressFile() const { return scratch_->path() / "bus-address"; }
  std::filesystem::path logFile() const { return scratch_->path() / "session.log"; }
  std::string log() const { return fileContents(logFile()); }

  std::unique_ptr<ScratchFolder> scratch_;
  std::unique_ptr<ChildProcess> session_;
};

// No Secret Service at all: the session bus address names a socket that does
// not exist.
class NoSecretService : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("no-keyring");
    useScratchHome(*scratch_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (scratch_->path() / "no-bus").string()).c_str(), 1);
  }
  // Everything this process may have written while the tests ran.
  const std::filesystem::path& folder() const { return scratch_->path(); }

 private:
  std::unique_ptr<ScratchFolder> scratch_;
};

}  // namespace dedava::testing
