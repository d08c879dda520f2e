/*
 * Moves audio, frames and the finish mark through two worker threads in the order they were given.
 * Push queues an item on drawn_, Convert converts the video and passes items on to converted_, and
 * Encode hands them to the writer. One mutex guards the queues, counts, spare buffers and flags,
 * and is not held during the writer's calls. All waits share one condition variable though they
 * wait for different things, hence notify_all throughout. The first exception stops both workers,
 * and Push or Finish rethrows it to the caller.
 */
#include "render/encode_thread.h"

#include <algorithm>

namespace {
// Frames waiting at each step: enough to keep the three threads busy, few
// enough that memory stays small (each drawn frame is width x height
// pixels, each converted one between three eighths and all of that in
// bytes). The module draws a frame far faster than the others take it, so
// one drawn frame waiting is enough.
constexpr int kMaxDrawnFrames = 1;
// A frame counts from just before its conversion until it is encoded.
constexpr int kMaxConvertedFrames = 2;
} // namespace

// The threads may run before the constructor returns, so they are declared last in the class,
// after everything they use.
EncodeThread::EncodeThread(std::unique_ptr<VideoWriter> writer, int width, int height)
    : writer_(std::move(writer)), width_(width), height_(height), converter_([this] { Convert(); }),
      encoder_([this] { Encode(); }) {}

EncodeThread::~EncodeThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  converter_.join();
  encoder_.join();
}

// Call with mutex_ held. The failure is not cleared, so later calls throw it again.
void EncodeThread::RethrowFailure() {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

// Takes mutex_ itself, so the caller must not hold it.
void EncodeThread::Fail(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) {
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

void EncodeThread::Push(Item item) {
  std::unique_lock lock(mutex_);
  const bool frame = item.kind == Item::Kind::Video;
  // Only video waits for room. The count falls after the conversion, so a new frame waits until
  // the one before is converted.
  changed_.wait(lock, [&] { return failure_ || !frame || drawnFrames_ < kMaxDrawnFrames; });
  RethrowFailure();
  drawnFrames_ += frame ? 1 : 0;
  drawn_.push_back(std::move(item));
  changed_.notify_all();
}

void EncodeThread::WriteAudio(const float *interleaved, std::size_t frames) {
  Push(Item{Item::Kind::Audio, std::vector<float>(interleaved, interleaved + frames * 2), {}, {}});
}

void EncodeThread::WriteVideo(const Pixel *pixels) {
  std::vector<Pixel> copy;
  {
    std::lock_guard lock(mutex_);
    if (!spareDrawn_.empty()) {
      copy = std::move(spareDrawn_.back());
      spareDrawn_.pop_back();
    }
  }
  // Copied without the lock, into a spare buffer's storage when there is one.
  copy.assign(pixels, pixels + static_cast<std::ptrdiff_t>(width_) * height_);
  Push(Item{Item::Kind::Video, {}, std::move(copy), {}});
}

void EncodeThread::Finish() {
  Push(Item{Item::Kind::Finish, {}, {}, {}});
  std::unique_lock lock(mutex_);
  // Also wakes on a failure, since done_ would then never be set.
  changed_.wait(lock, [&] { return failure_ || done_; });
  RethrowFailure();
}

// The caller holds the lock, and holds it again on return. Stopping alone does not discard what is
// queued; a failure does.
bool EncodeThread::Take(std::unique_lock<std::mutex> &lock, std::deque<Item> &queue, Item &item) {
  changed_.wait(lock, [&] { return stopping_ || failure_ || !queue.empty(); });
  if (queue.empty() || failure_) {
    return false; // stopping, or nothing more can be written after a failure
  }
  item = std::move(queue.front());
  queue.pop_front();
  return true;
}

void EncodeThread::Convert() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      if (!Take(lock, drawn_, item)) {
        return;
      }
      if (item.kind == Item::Kind::Video) {
        // Wait for room further on before taking a converted frame's storage.
        changed_.wait(
            lock, [&] { return stopping_ || failure_ || convertedFrames_ < kMaxConvertedFrames; });
        if (stopping_ || failure_) {
          return;
        }
        ++convertedFrames_;
        if (!spareConverted_.empty()) {
          item.converted = std::move(spareConverted_.back());
          spareConverted_.pop_back();
        }
      }
    }
    if (item.kind == Item::Kind::Video) {
      try {
        // Encode may be inside another of the writer's calls at this moment, so ConvertVideo has
        // to allow that.
        writer_->ConvertVideo(item.video.data(), width_, item.converted);
      } catch (...) {
        Fail(std::current_exception());
        return;
      }
    }
    std::lock_guard lock(mutex_);
    if (item.kind == Item::Kind::Video) {
      --drawnFrames_;
      spareDrawn_.push_back(std::move(item.video));
    }
    converted_.push_back(std::move(item));
    changed_.notify_all();
  }
}

void EncodeThread::Encode() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      if (!Take(lock, converted_, item)) {
        return;
      }
    }
    try {
      switch (item.kind) {
      case Item::Kind::Audio:
        // Two floats make one stereo frame, undoing the doubling in WriteAudio.
        writer_->WriteAudio(item.audio.data(), item.audio.size() / 2);
        break;
      case Item::Kind::Video:
        writer_->WriteConverted(*item.converted);
        break;
      case Item::Kind::Finish:
        writer_->Finish();
        break;
      }
    } catch (...) {
      Fail(std::current_exception());
      return;
    }
    std::lock_guard lock(mutex_);
    if (item.kind == Item::Kind::Video) {
      --convertedFrames_;
      spareConverted_.push_back(std::move(item.converted));
    }
    // Set only after the writer's Finish has returned, so the waiting caller finds the file
    // finished.
    if (item.kind == Item::Kind::Finish) {
      done_ = true;
    }
    changed_.notify_all();
  }
}
