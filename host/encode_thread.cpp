/*
 * Passes audio and video from the calling thread to a worker that makes the writer's calls in the
 * order they were queued. One mutex guards the shared state, and one condition variable announces
 * changes in both directions. An exception from the writer is kept in failure_, ends the worker,
 * and is thrown again by the next Push or Finish.
 */
#include "encode_thread.h"

#include <algorithm>

namespace {
// Enough to keep both threads busy; each frame is width x height pixels.
constexpr int kMaxQueuedFrames = 3;
} // namespace

// thread_ is the last member declared, so the mutex, queue and flags exist before Work starts to
// use them.
EncodeThread::EncodeThread(std::unique_ptr<VideoWriter> writer, int width, int height)
    : writer_(std::move(writer)), width_(width), height_(height), thread_([this] { Work(); }) {}

EncodeThread::~EncodeThread() {
  {
    std::lock_guard lock(mutex_);
    // Work leaves only on an empty queue or a failure, so items still queued are written before
    // the join returns.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void EncodeThread::RethrowFailure() {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void EncodeThread::Push(Item item) {
  std::unique_lock lock(mutex_);
  const bool frame = item.kind == Item::Kind::Video;
  // Audio and Finish do not wait for room. A failure must end the wait, since the worker then
  // stops and frees no more places.
  changed_.wait(lock, [&] { return failure_ || !frame || queuedFrames_ < kMaxQueuedFrames; });
  RethrowFailure();
  queuedFrames_ += frame ? 1 : 0;
  queue_.push_back(std::move(item));
  changed_.notify_all();
}

void EncodeThread::WriteAudio(const float *interleaved, std::size_t frames) {
  Push(Item{Item::Kind::Audio, std::vector<float>(interleaved, interleaved + frames * 2), {}});
}

void EncodeThread::WriteVideo(const Pixel *pixels) {
  std::vector<Pixel> copy;
  {
    std::lock_guard lock(mutex_);
    if (!spareFrames_.empty()) {
      copy = std::move(spareFrames_.back());
      spareFrames_.pop_back();
    }
  }
  copy.assign(pixels, pixels + static_cast<std::ptrdiff_t>(width_) * height_);
  Push(Item{Item::Kind::Video, {}, std::move(copy)});
}

void EncodeThread::Finish() {
  Push(Item{Item::Kind::Finish, {}, {}});
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || done_; });
  RethrowFailure();
}

void EncodeThread::Work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() || failure_) {
        return; // stopping, or nothing more can be written after a failure
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      switch (item.kind) {
      case Item::Kind::Audio:
        writer_->WriteAudio(item.audio.data(), item.audio.size() / 2);
        break;
      case Item::Kind::Video:
        writer_->WriteVideo(item.video.data(), width_);
        break;
      case Item::Kind::Finish:
        writer_->Finish();
        break;
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    // A frame gives up its place after it is written, so the one being encoded counts towards the
    // limit of 3.
    std::lock_guard lock(mutex_);
    if (item.kind == Item::Kind::Video) {
      --queuedFrames_;
      spareFrames_.push_back(std::move(item.video));
    }
    if (item.kind == Item::Kind::Finish && !failure_) {
      done_ = true;
    }
    changed_.notify_all();
  }
}
