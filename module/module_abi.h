/*
 * The plug-in ABI between a host media player and the Quillmere module.
 *
 * A host loads the library, calls its one export QueryModule and from then on
 * talks to the module only through the ModuleInfo record it gets back. This
 * header is the whole contract; it compiles as C and as C++, and the host
 * program includes it as it is.
 *
 * Threading: every callback runs on the host's calling thread and the module
 * takes no locks, so a host must never run two callbacks at the same time.
 */
#ifndef QUILLMERE_MODULE_ABI_H
#define QUILLMERE_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QM_EXTERN_C extern "C"
#else
#define QM_EXTERN_C
#endif

/* Callbacks use the platform's default C calling convention (cdecl on 32-bit
 * Windows). Spelled out so that every function type below says it. */
#if defined(_WIN32) && defined(__i386__)
#define QM_CALL __cdecl
#else
#define QM_CALL
#endif

/* The export itself. On Windows the .def file names it, undecorated; on Linux
 * the version script keeps it the only dynamic symbol. */
#if defined(_WIN32)
#define QM_EXPORT
#else
#define QM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One 32-bit pixel: R in bits 16..23, G in 8..15, B in 0..7. Bits 24..31 of
 * every pixel the module writes are zero. */
typedef uint32_t Pixel;

/* The audio of one render call: 1540 bytes, read only, owned by the host and
 * valid only during the call. Every byte is an unsigned number 0..255. */
typedef struct AudioFrame {
  uint8_t headerBytes[4];   /* never read by the module */
  uint8_t waveform[2][512]; /* one byte per sample, sample 0 first */
  uint8_t spectrum[2][256]; /* one byte per bin, bin 0 first */
} AudioFrame;

/* Called by the host whenever it likes, any number of times: draws a new
 * colour scheme and puts the height field back to rest. */
typedef void(QM_CALL *InitVisualFn)(void);

/* Called once per video frame. pitch counts pixels, not bytes, and may be
 * negative; pixel (x, y) is pixels[y * pitch + x]. The module only writes
 * pixels with 0 <= x < width and 0 <= y < height. Always returns 1. */
typedef int32_t(QM_CALL *RenderVisualFn)(Pixel *pixels, int32_t width, int32_t height,
                                         int32_t pitch, const AudioFrame *frame);

/* Write or read the four display switches in the INI file at path.
 * Both always return 1; a failure is never reported. */
typedef int32_t(QM_CALL *SettingsFn)(const char *path);

/* The record QueryModule returns. On the 32-bit build it is twelve 32-bit
 * words; on a 64-bit build the same members with natural alignment. */
typedef struct ModuleInfo {
  int32_t hostValueA;      /* 0: for the host, never read by the module */
  const char *displayName; /* also the section name in the settings file */
  int32_t hostValueB;      /* 3: for the host, never read by the module */
  InitVisualFn onInit;
  RenderVisualFn onRender;
  SettingsFn onSaveSettings;
  SettingsFn onLoadSettings;
  int32_t reserved[5]; /* belongs to the host's layout; always zero */
} ModuleInfo;

/* Returns the same static record on every call and does nothing else. */
typedef const ModuleInfo *(QM_CALL *QueryModuleFn)(void);

QM_EXPORT const ModuleInfo *QM_CALL QueryModule(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(AudioFrame) == 1540, "AudioFrame is 1540 bytes");
static_assert(offsetof(AudioFrame, waveform) == 4, "waveform at offset 4");
static_assert(offsetof(AudioFrame, spectrum) == 1028, "spectrum at offset 1028");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ModuleInfo) == 48, "twelve 32-bit words on a 32-bit build");
static_assert(offsetof(ModuleInfo, onLoadSettings) == 24, "seventh word");
#endif
#else
typedef char qm_audio_frame_size_check[(sizeof(AudioFrame) == 1540) ? 1 : -1];
#endif

#endif /* QUILLMERE_MODULE_ABI_H */
