// The page's side of an export worker's run (export-worker.js): starts it,
// writes what it streams to the output, passes its progress on, stops it
// when the signal fires, and resolves with how it ended: the worker's
// 'done' (with `bytes` written where streamed), 'failed' or 'cancelled'.
//
// A FileSystemWritableFileStream (the File System Access API's) takes
// each piece at its place, so the file is an ordinary one; any other
// WritableStream is given the bytes in order, and the worker writes a
// container that needs no going back (fragmented MP4, WebM without its
// index).
export async function runExport(worker, { message, transfer, output, signal, onProgress, fps }) {
  const writer = output ? output.getWriter() : null;
  const positioned =
    typeof FileSystemWritableFileStream !== 'undefined' && output instanceof FileSystemWritableFileStream;
  const started = performance.now();
  let written = 0;
  let writes = Promise.resolve();
  let outcome;
  try {
    outcome = await new Promise((resolve) => {
      const cancel = () => worker.postMessage({ type: 'cancel' });
      signal?.addEventListener('abort', cancel, { once: true });
      const finish = (data) => {
        signal?.removeEventListener('abort', cancel);
        resolve(data);
      };
      const write = async ({ position, data }) => {
        if (positioned) {
          await writer.write({ type: 'write', position, data });
        } else {
          if (position !== written) throw new Error(`a piece at ${position} after ${written} bytes`);
          await writer.write(data);
        }
        written = Math.max(written, position + data.byteLength);
      };
      worker.onerror = (event) => finish({ type: 'failed', message: event.message || 'the export worker failed' });
      worker.onmessage = ({ data }) => {
        switch (data.type) {
          case 'chunk':
            // In order, each acknowledged once written, so the worker never
            // runs more than a few pieces ahead of the output.
            writes = writes.then(async () => {
              await write(data);
              worker.postMessage({ type: 'written' });
            });
            writes.catch((error) => {
              cancel();
              finish({ type: 'failed', message: `the video cannot be written (${error?.message ?? error})` });
            });
            break;
          case 'progress': {
            const seconds = (performance.now() - started) / 1000;
            const speed = seconds > 0 ? data.frames / fps / seconds : 0;
            const left = speed > 0 ? (data.total - data.frames) / fps / speed : 0;
            onProgress?.({ frames: data.frames, total: data.total, speed, left });
            break;
          }
          case 'done':
          case 'failed':
          case 'cancelled':
            finish(data);
            break;
        }
      };
      worker.postMessage({ ...message, stream: output ? (positioned ? 'positioned' : 'append') : false }, transfer);
    });
    await writes.catch(() => {});
  } finally {
    worker.terminate();
  }
  if (!writer) return outcome;
  if (outcome.type !== 'done') {
    // A temporary file of the File System Access API goes with abort().
    await writer.abort(outcome.type).catch(() => {});
    return outcome;
  }
  try {
    await writer.close();
  } catch (error) {
    return { type: 'failed', message: `the video cannot be written (${error?.message ?? error})` };
  }
  return { ...outcome, bytes: written };
}
