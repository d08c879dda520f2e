#!/usr/bin/env python3
"""PSNR and SSIM of an encoded video against its reference frames, in order.

  compare_frames.py VIDEO FPS VIDEO_FILTER REFERENCE_FILTER [REFERENCE INPUT ...]

FFmpeg's psnr and ssim filters pair the frames of their two inputs by time,
and a WebM keeps its times in whole milliseconds: at 30 fps, frame 1 is at
33 ms against the reference's 33.3, and some frames were set beside their
neighbour, reading several dB low. Both inputs are numbered afresh here, so
frame n of the video meets frame n of the reference whatever the container.

VIDEO_FILTER and REFERENCE_FILTER bring the two to one pixel format (either
may be "null"); the reference is read with the ffmpeg input options that
follow (default: raw frames on the standard input). Prints "PSNR SSIM": the
psnr filter's average over the planes, in dB, and ssim's All.
"""
import re
import subprocess
import sys


def graph(fps, video_filter, reference_filter, every=1):
    pick = f"settb=1/{fps},setpts=N," + (f"select=not(mod(n\\,{every}))," if every > 1 else "")
    return (f"[0:v]{pick}{video_filter},split[a][b];[1:v]{pick}{reference_filter},split[c][d];"
            "[a][c]psnr;[b][d]ssim")


def measure(video, fps, video_filter, reference_filter, reference_input, every=1, stdin=None,
            prefix=()):
    """(PSNR, SSIM); PSNR of identical frames, inf to FFmpeg, is given as 99."""
    cmd = [*prefix, "ffmpeg", "-v", "info", "-nostats", "-i", video, *reference_input, "-lavfi",
           graph(fps, video_filter, reference_filter, every), "-f", "null", "-"]
    run = subprocess.run(cmd, stdin=stdin, capture_output=True, text=True)
    psnr = re.search(r"PSNR .*average:(\S+)", run.stderr)
    ssim = re.search(r"SSIM .*All:(\S+)", run.stderr)
    if run.returncode != 0 or not psnr or not ssim:
        sys.exit(f"compare_frames: cannot measure {video}\n{run.stderr[-2000:]}")
    p = psnr.group(1)
    return (99.0 if p == "inf" else float(p)), float(ssim.group(1))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    video, fps, video_filter, reference_filter = sys.argv[1:5]
    reference_input = sys.argv[5:] or ["-i", "-"]
    psnr, ssim = measure(video, int(fps), video_filter, reference_filter, reference_input)
    print(f"{psnr:.3f} {ssim:.5f}")


if __name__ == "__main__":
    main()
