// One thread that makes every call into one module. The module keeps its
// random generator per calling thread, so calls spread over a pipeline's
// streaming threads (which change after a seek or a restart) would give
// different pictures from run to run; this thread gives the same ones.
#ifndef QUILLMERE_GST_MODULE_THREAD_H
#define QUILLMERE_GST_MODULE_THREAD_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class ModuleThread {
public:
  ModuleThread();
  // Finishes the task under way, if any, and joins the thread.
  ~ModuleThread();
  ModuleThread(const ModuleThread &) = delete;
  ModuleThread &operator=(const ModuleThread &) = delete;

  // Runs task on the thread and waits for it; rethrows what it throws.
  // One caller at a time.
  void Run(const std::function<void()> &task);

private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()> *task_ = nullptr;
  bool done_ = false;
  bool quit_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

#endif
