// One program per user: the first launch listens on a local socket (see
// DezuzaInstanceMessage for where and what); a later launch hands its files
// to it and ends. Only peers of this user are heard (SO_PEERCRED, checked on
// both ends); a message that is not one is dropped with a log line.
//
// The right to listen is claimed atomically: an exclusive lock on a file
// beside the socket ("<socket>.lock"), held while the instance lives and let
// go by the system when the program ends in any way. Of launches at the same
// instant exactly one holds it and listens; the others hand their files to
// it once it answers.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace dedava::dezuza {

class DezuzaSingleInstance : public QObject {
  Q_OBJECT
 public:
  using Open = std::function<void(const std::vector<std::filesystem::path>& paths)>;

  // The socket of this user's session.
  static QString defaultSocketPath();

  // Hands the paths (absolute) to a program listening at `socketPath`; true
  // when one took them, false when none listens (or it is not this user's).
  static bool handOver(const QString& socketPath, const std::vector<std::filesystem::path>& paths);

  // The outcome of a claim.
  enum class Claim {
    listening,  // this instance holds the claim and listens
    taken,      // another program holds the claim (it listens, or is about to)
    failed,     // this instance holds the claim but cannot listen (logged)
  };
  // The outcome of a launch's claim or hand-over.
  enum class Launch {
    handedOver,  // a running program took the files: end this launch
    listening,   // this program is the one that listens
    alone,       // none answers and none can be listened for: go on without (logged)
  };

  // How long a launch waits for a program that holds the claim to answer.
  static constexpr int claimWaitMilliseconds = 10'000;

  DezuzaSingleInstance(QString socketPath, Open open, QObject* parent = nullptr);
  ~DezuzaSingleInstance() override;

  // Takes the claim and starts listening, replacing a socket file that no
  // program answers on. Taken when another program holds the claim.
  Claim listen();
  // Hands the paths to the running program, or claims the socket; while
  // another launch holds the claim without answering yet, tries again until
  // it answers or claimWaitMilliseconds pass.
  Launch handOverOrListen(const std::vector<std::filesystem::path>& paths);
  // The program is ending: no more connections are taken and the claim is
  // let go (a later launch finds nobody listening, takes the claim at once
  // and opens its files itself), and a message still arriving is logged and
  // dropped.
  void stopListening();

 private:
  void accept();

  QString socketPath_;
  Open open_;
  QLocalServer* server_ = nullptr;
  bool refusing_ = false;
  int claimDescriptor_ = -1;  // the lock file, held while this instance lives
};

}  // namespace dedava::dezuza
