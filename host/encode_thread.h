// Runs a VideoWriter on a thread of its own, so that colour conversion and
// encoding overlap with the module drawing the next frame. Work items keep
// their order; at most a few frames wait in the queue, so memory stays flat.
// An error on the encoding thread comes back from the next call made here.
#ifndef QUILLMERE_HOST_ENCODE_THREAD_H
#define QUILLMERE_HOST_ENCODE_THREAD_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "video_output.h"

class EncodeThread {
public:
  // Takes the writer over; the writer's calls all happen on the new thread.
  EncodeThread(std::unique_ptr<VideoWriter> writer, int width, int height);
  // Stops the thread; without Finish, the file is left unfinished (the
  // caller removes it).
  ~EncodeThread();
  EncodeThread(const EncodeThread &) = delete;
  EncodeThread &operator=(const EncodeThread &) = delete;

  void WriteAudio(const float *interleaved, std::size_t frames);
  // Copies width x height pixels, rows width apart.
  void WriteVideo(const Pixel *pixels);
  // Waits for everything queued, then finishes the file.
  void Finish();

private:
  struct Item {
    enum class Kind { Audio, Video, Finish } kind;
    std::vector<float> audio;
    std::vector<Pixel> video;
  };

  void Push(Item item);
  void Work();
  void RethrowFailure();

  std::unique_ptr<VideoWriter> writer_;
  int width_;
  int height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  int queuedFrames_ = 0;
  std::vector<std::vector<Pixel>> spareFrames_; // reused, not reallocated
  bool stopping_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

#endif
