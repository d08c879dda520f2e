/*
 * Hands one task at a time to a single worker thread and blocks the caller until it ends, with
 * mutex_ guarding the shared state.
 */
#include "gst/module_thread.h"

// thread_ is declared last, so everything Loop touches is constructed before it starts.
ModuleThread::ModuleThread() : thread_([this] { Loop(); }) {}

ModuleThread::~ModuleThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ModuleThread::Run(const std::function<void()> &task) {
  std::unique_lock lock(mutex_);
  task_ = &task;
  done_ = false;
  wake_.notify_all();
  wake_.wait(lock, [this] { return done_; });
  if (error_) {
    std::rethrow_exception(std::exchange(error_, nullptr));
  }
}

void ModuleThread::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || task_ != nullptr; });
    // A pending task wins over quit_ and still runs.
    if (task_ == nullptr) {
      return;
    }
    const std::function<void()> *task = std::exchange(task_, nullptr);
    lock.unlock();
    std::exception_ptr error;
    try {
      (*task)();
    } catch (...) {
      // Escaping the thread would terminate the program, so Run rethrows it to the caller.
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    done_ = true;
    wake_.notify_all();
  }
}
