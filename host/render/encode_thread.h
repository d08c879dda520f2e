// Runs a VideoWriter on threads of its own, so that the module drawing the
// next frame, the colour conversion of the frame before and the encoding of
// the ones before that all overlap: the caller's thread only copies each
// frame in, a conversion thread turns it into the encoder's layout, and an
// encoding thread feeds the encoder and the file. Work items keep their
// order through both. At most a few frames wait at each step, and their
// buffers are reused, so memory stays flat whatever the track's length. An
// error on either thread comes back from the next call made here.
#ifndef QUILLMERE_RENDER_ENCODE_THREAD_H
#define QUILLMERE_RENDER_ENCODE_THREAD_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "media/video_output.h"

class EncodeThread {
public:
  // Takes the writer over; the writer's calls all happen on the new threads.
  EncodeThread(std::unique_ptr<VideoWriter> writer, int width, int height);
  // Stops the threads; without Finish, the file is left unfinished (the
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
    std::vector<Pixel> video;    // as drawn, before the conversion
    ConvertedFramePtr converted; // after it
  };

  void Push(Item item);
  void Convert();
  void Encode();
  // Waits for an item on queue, or returns false once stopping or failed.
  bool Take(std::unique_lock<std::mutex> &lock, std::deque<Item> &queue, Item &item);
  void Fail(std::exception_ptr failure);
  void RethrowFailure();

  std::unique_ptr<VideoWriter> writer_;
  int width_;
  int height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> drawn_;                     // to the conversion thread
  std::deque<Item> converted_;                 // to the encoding thread
  int drawnFrames_ = 0;                        // frames queued or in the conversion
  int convertedFrames_ = 0;                    // frames queued or in the encoder
  std::vector<std::vector<Pixel>> spareDrawn_; // reused, not reallocated
  std::vector<ConvertedFramePtr> spareConverted_;
  bool stopping_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread converter_;
  std::thread encoder_;
};

#endif
