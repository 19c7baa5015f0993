// SIGTERM and SIGINT as quit requests on the event loop: the handler only
// writes the signal's number into a pipe (all it may safely do), and a socket
// notifier on the loop reads it and calls `onSignal`. One per process; the
// previous handlers come back when it goes.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace dedava::dezuza {

class DezuzaSignalWatch : public QObject {
  Q_OBJECT
 public:
  explicit DezuzaSignalWatch(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
  ~DezuzaSignalWatch() override;

 private:
  void readPipe();

  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace dedava::dezuza
