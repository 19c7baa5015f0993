// One program per user: the first launch listens on a local socket (see
// DezuzaInstanceMessage for where and what); a later launch hands its files
// to it and ends. Only peers of this user are heard (SO_PEERCRED, checked on
// both ends); a message that is not one is dropped with a log line.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace dedava {

class DezuzaSingleInstance : public QObject {
  Q_OBJECT
 public:
  using Open = std::function<void(const std::vector<std::filesystem::path>& paths)>;

  // The socket of this user's session.
  static QString defaultSocketPath();

  // Hands the paths (absolute) to a program listening at `socketPath`; true
  // when one took them, false when none listens (or it is not this user's).
  static bool handOver(const QString& socketPath, const std::vector<std::filesystem::path>& paths);

  DezuzaSingleInstance(QString socketPath, Open open, QObject* parent = nullptr);
  ~DezuzaSingleInstance() override;

  // Starts listening, replacing a socket file that no program answers on;
  // false (logged) when it cannot.
  bool listen();
  // The program is ending: no more connections are taken (a later launch
  // finds nobody listening and opens its files itself), and a message still
  // arriving is logged and dropped.
  void stopListening();

 private:
  void accept();

  QString socketPath_;
  Open open_;
  QLocalServer* server_ = nullptr;
  bool refusing_ = false;
};

}  // namespace dedava
