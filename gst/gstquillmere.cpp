#include "gst/gstquillmere.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils-enumtypes.h>
#include <gst/video/video.h>

#include "analysis/analysis.h"
#include "analysis/audio_source.h"
#include "analysis/gain.h"
#include "gst/element_visual.h"
#include "hosting/settings_file.h"
#include "report/errors.h"

GST_DEBUG_CATEGORY_STATIC(quillmere_debug);
#define GST_CAT_DEFAULT quillmere_debug

namespace fs = std::filesystem;

namespace {

// The environment variable that names the module when the element is not
// told one.
constexpr const char *kModuleVariable = "QUILLMERE_MODULE";

enum Property : guint {
  kPropModule = 1,
  kPropSettings,
  kPropResizeImageBuffer,
  kPropDoubleUnsizedBuffer,
  kPropBlendUnresized,
  kPropBlendResized,
  kPropGain,
  kPropFit,
  kPropLimitFlashes,
  kPropShader,
  kPropDisplayName,
  kPropCalls,
};

// The four switch properties, in the module's key order (kSwitchKeys).
constexpr std::array<const char *, kSwitchCount> kSwitchProperties = {
    "resize-image-buffer", "double-unsized-buffer", "blend-unresized", "blend-resized"};

std::size_t SwitchIndex(guint property) { return property - kPropResizeImageBuffer; }

// The module's pixels are 0x00RRGGBB words: BGRx in memory on a
// little-endian machine, xRGB on a big-endian one.
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
#define QUILLMERE_VIDEO_FORMAT "BGRx"
#else
#define QUILLMERE_VIDEO_FORMAT "xRGB"
#endif

// The structures in the order the element would have them: the base class
// takes the first that the peer accepts and fixes what is left open to
// 320 x 200 at 25 a second. So 640 x 480 at 30 calls a second comes first,
// then 30 a second at the peer's size, then 640 x 480 at the peer's rate,
// then anything.
#define QUILLMERE_VIDEO(size, rate)                                                                \
  "video/x-raw, format = (string) " QUILLMERE_VIDEO_FORMAT ", " size                               \
  ", framerate = (fraction) " rate ", pixel-aspect-ratio = (fraction) 1/1"
#define QUILLMERE_PREFERRED_SIZE "width = (int) 640, height = (int) 480"
#define QUILLMERE_ANY_SIZE "width = (int) [ 2, 8192 ], height = (int) [ 2, 8192 ]"
// The caps are text fixed at compile time: this range is kMinFps .. kMaxFps.
#define QUILLMERE_ANY_RATE "[ 1/1, 240/1 ]"
static_assert(kMinFps == 1 && kMaxFps == 240, "QUILLMERE_ANY_RATE spells kMinFps .. kMaxFps");
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(QUILLMERE_VIDEO(QUILLMERE_PREFERRED_SIZE, "30/1") "; " QUILLMERE_VIDEO(
        QUILLMERE_ANY_SIZE,
        "30/1") "; " QUILLMERE_VIDEO(QUILLMERE_PREFERRED_SIZE,
                                     QUILLMERE_ANY_RATE) "; " QUILLMERE_VIDEO(QUILLMERE_ANY_SIZE,
                                                                              QUILLMERE_ANY_RATE)));

// The module's analysis is defined at 44.1 kHz: an audioresample in front
// converts to it.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { F32LE, S16LE }, rate = (int) 44100, "
                    "channels = (int) [ 1, 2 ], layout = (string) interleaved"));

// The fit's words and help as the program's --fit has them (kFitWords),
// whose views are of whole string literals and so end in a null.
GType FitType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // GObject keeps the array for the life of the process.
    static std::array<GEnumValue, kFitWords.words.size() + 1> values{};
    for (std::size_t i = 0; i < kFitWords.words.size(); ++i) {
      const VocabularyWord<Fit> &entry = kFitWords.words[i];
      values[i] = {static_cast<gint>(entry.value), entry.help.data(), entry.word.data()};
    }
    g_once_init_leave(&type, g_enum_register_static("GstQuillmereFit", values.data()));
  }
  return type;
}

// Where the module is when no property names it: the environment variable;
// else beside the plug-in's folder in a build tree (build/gst/ next to
// build/libquillmere.so); else where an install puts it, seen from the
// installed plug-in (lib/<arch>/gstreamer-1.0/ and lib/<arch>/quillmere/).
std::string DefaultModule() {
  if (const char *named = g_getenv(kModuleVariable); named != nullptr && *named != '\0') {
    return named;
  }
  Dl_info self{};
  if (dladdr(reinterpret_cast<void *>(&DefaultModule), &self) == 0 || self.dli_fname == nullptr) {
    return "libquillmere.so";
  }
  const fs::path folder = fs::absolute(fs::path(self.dli_fname)).parent_path();
  const fs::path buildTree = folder.parent_path() / "libquillmere.so";
  std::error_code error;
  if (fs::is_regular_file(buildTree, error)) {
    return buildTree.lexically_normal().string();
  }
  return (folder / QUILLMERE_MODULE_FROM_PLUGIN).lexically_normal().string();
}

// Properties (under `lock`) and the streaming state (on the streaming thread).
struct ElementState {
  std::mutex lock;
  std::string module;
  std::string settings;
  std::string gain = "auto";
  Fit fit = Fit::Stretch;
  bool limitFlashes = false;
  std::array<std::optional<bool>, kSwitchCount> switches;
  std::unique_ptr<ElementVisual> visual; // from READY to NULL
  std::set<std::string> warned;          // said once each in the element's life; state changes only

  GstPadChainFunction baseChain = nullptr;
  GstPadEventFunction baseEvent = nullptr;
  bool s16 = false;
  int channels = 2;
  std::vector<float> stereo;
  GstSegment segment{};
  int fpsNum = 30;
  int fpsDen = 1;
  // The stream time of call 0: the first buffer's after a start, a seek or
  // a new segment.
  bool needOrigin = true;
  GstClockTime origin = 0;
  // The call the base class is drawing now.
  GstClockTime frameStart = 0;
  GstClockTime frameDuration = 0;
  bool frameDiscont = false;
};

} // namespace

struct _GstQuillmere {
  GstAudioVisualizer parent;
  ElementState *state;
};

G_DEFINE_TYPE(GstQuillmere, gst_quillmere, GST_TYPE_AUDIO_VISUALIZER)

namespace {

ElementState &State(gpointer object) { return *GST_QUILLMERE(object)->state; }

GParamSpec *BaseShader() {
  return g_object_class_find_property(G_OBJECT_CLASS(gst_quillmere_parent_class), "shader");
}

GstClockTime CallTime(int fpsNum, int fpsDen, int64_t call) {
  return gst_util_uint64_scale(static_cast<guint64>(call),
                               GST_SECOND * static_cast<guint64>(fpsDen),
                               static_cast<guint64>(fpsNum));
}

GstClockTime CallTime(const ElementState &state, int64_t call) {
  return CallTime(state.fpsNum, state.fpsDen, call);
}

// --- starting and stopping ----------------------------------------------------

bool Start(GstQuillmere *self) {
  ElementState &state = *self->state;
  ElementConfig config;
  std::string gainText;
  {
    std::lock_guard lock(state.lock);
    config.module = state.module;
    if (!state.settings.empty()) {
      config.settings = state.settings;
    }
    config.switches = state.switches;
    config.fit = state.fit;
    config.limitFlashes = state.limitFlashes;
    gainText = state.gain;
  }
  const ParsedGain gain = ParseGain(gainText);
  if (!gain.choice) {
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("gain: %s", gain.error.c_str()), (nullptr));
    return false;
  }
  config.gain = *gain.choice;
  // Said once each in the element's life, however often it starts.
  const auto warnOnce = [&](const std::string &warning) {
    if (state.warned.insert(warning).second) {
      GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("%s", warning.c_str()), (nullptr));
    }
  };
  // Taken as the program takes it, but a stream has no whole track to
  // measure ahead: say so rather than follow the level silently.
  if (const std::string warning = LiveGainWarning(gainText); !warning.empty()) {
    warnOnce("gain: " + warning);
  }
  try {
    auto visual = std::make_unique<ElementVisual>(config);
    for (const std::string &warning : visual->SettingsWarnings()) {
      warnOnce(warning);
    }
    std::lock_guard lock(state.lock);
    state.visual = std::move(visual);
  } catch (const HostError &error) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", error.what()), (nullptr));
    return false;
  } catch (const std::exception &error) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s: %s", config.module.c_str(), error.what()),
                      (nullptr));
    return false;
  }
  return true;
}

void Stop(GstQuillmere *self) {
  ElementState &state = *self->state;
  std::unique_ptr<ElementVisual> visual;
  {
    std::lock_guard lock(state.lock);
    visual = std::move(state.visual);
  }
}

GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition) {
  GstQuillmere *self = GST_QUILLMERE(element);
  ElementState &state = *self->state;
  switch (transition) {
  case GST_STATE_CHANGE_NULL_TO_READY:
    if (!Start(self)) {
      return GST_STATE_CHANGE_FAILURE;
    }
    break;
  case GST_STATE_CHANGE_READY_TO_PAUSED:
    state.needOrigin = true;
    gst_segment_init(&state.segment, GST_FORMAT_TIME);
    state.visual->Restart();
    break;
  default:
    break;
  }
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_quillmere_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_READY_TO_NULL ||
      (transition == GST_STATE_CHANGE_NULL_TO_READY && result == GST_STATE_CHANGE_FAILURE)) {
    Stop(self);
  }
  return result;
}

// --- streaming ------------------------------------------------------------------

gboolean Setup(GstAudioVisualizer *scope) {
  ElementState &state = State(scope);
  const GstVideoInfo &video = scope->vinfo;
  if (state.visual == nullptr || GST_VIDEO_INFO_FPS_N(&video) <= 0) {
    return FALSE;
  }
  // The base class would hold back a frame's worth of samples and draw them
  // again with the next buffer; this element hands it one call at a time.
  scope->req_spf = 1;
  if (state.fpsNum != GST_VIDEO_INFO_FPS_N(&video) ||
      state.fpsDen != GST_VIDEO_INFO_FPS_D(&video)) {
    // Calls at a new rate count from the next buffer's time.
    state.needOrigin = true;
    state.fpsNum = GST_VIDEO_INFO_FPS_N(&video);
    state.fpsDen = GST_VIDEO_INFO_FPS_D(&video);
  }
  state.visual->SetFormat(GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video), state.fpsNum,
                          state.fpsDen);
  return TRUE;
}

gboolean Render(GstAudioVisualizer *scope, GstBuffer *, GstVideoFrame *video) {
  ElementState &state = State(scope);
  ElementVisual &visual = *state.visual;
  // The module draws straight into the frame, which the base class has
  // cleared (or, with a shader, filled with the shaded frame before).
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
  if (GST_VIDEO_FRAME_WIDTH(video) != visual.Width() ||
      GST_VIDEO_FRAME_HEIGHT(video) != visual.Height() ||
      stride % static_cast<int>(sizeof(Pixel)) != 0) {
    GST_ELEMENT_ERROR(scope, CORE, NEGOTIATION,
                      ("a %d x %d frame with rows %d bytes apart, for a %d x %d picture",
                       GST_VIDEO_FRAME_WIDTH(video), GST_VIDEO_FRAME_HEIGHT(video), stride,
                       visual.Width(), visual.Height()),
                      (nullptr));
    return FALSE;
  }
  visual.Draw(static_cast<Pixel *>(GST_VIDEO_FRAME_PLANE_DATA(video, 0)),
              stride / static_cast<int>(sizeof(Pixel)));
  // The base class gives every frame its nominal duration; the calls'
  // own times add up exactly.
  GST_BUFFER_PTS(video->buffer) = state.frameStart;
  GST_BUFFER_DURATION(video->buffer) = state.frameDuration;
  if (state.frameDiscont) {
    GST_BUFFER_FLAG_SET(video->buffer, GST_BUFFER_FLAG_DISCONT);
  }
  return TRUE;
}

// Interleaved mono or stereo, float or 16-bit, as the host's stereo float.
void ToStereo(ElementState &state, const guint8 *data, std::size_t frames) {
  state.stereo.resize(2 * frames);
  const int channels = state.channels;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const std::size_t at = i * channels + (channels == 2 ? c : 0);
      float value;
      if (state.s16) {
        gint16 sample;
        std::memcpy(&sample, data + at * sizeof sample, sizeof sample);
        value = static_cast<float>(GINT16_FROM_LE(sample)) / 32768.0f;
      } else {
        guint32 bits;
        std::memcpy(&bits, data + at * sizeof bits, sizeof bits);
        bits = GUINT32_FROM_LE(bits);
        std::memcpy(&value, &bits, sizeof value);
      }
      state.stereo[2 * i + c] = value;
    }
  }
}

GstFlowReturn Chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  GstQuillmere *self = GST_QUILLMERE(parent);
  ElementState &state = *self->state;
  auto *scope = GST_AUDIO_VISUALIZER(self);
  const int bytesPerFrame = GST_AUDIO_INFO_BPF(&scope->ainfo);
  if (state.visual == nullptr || bytesPerFrame == 0 || state.visual->Width() == 0) {
    gst_buffer_unref(buffer);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  // A discontinuity whose time is not where the samples so far lead (a gap
  // in a live source, lost packets) starts the pacing again at its time;
  // the analysis keeps the audio before it.
  if (!state.needOrigin && GST_BUFFER_IS_DISCONT(buffer) && GST_BUFFER_PTS_IS_VALID(buffer)) {
    const GstClockTime expected =
        state.origin + gst_util_uint64_scale(static_cast<guint64>(state.visual->Position()),
                                             GST_SECOND, kSampleRate);
    const GstClockTimeDiff off = GST_CLOCK_DIFF(expected, GST_BUFFER_PTS(buffer));
    if (std::abs(off) > static_cast<GstClockTimeDiff>(CallTime(state, 1) / 2)) {
      state.visual->RestartPacing();
      state.needOrigin = true;
    }
  }
  if (state.needOrigin) {
    state.needOrigin = false;
    state.origin = GST_BUFFER_PTS_IS_VALID(buffer)                ? GST_BUFFER_PTS(buffer)
                   : GST_CLOCK_TIME_IS_VALID(state.segment.start) ? state.segment.start
                                                                  : 0;
    state.frameDiscont = true;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot read an audio buffer"), (nullptr));
    return GST_FLOW_ERROR;
  }
  const std::size_t frames = map.size / static_cast<std::size_t>(bytesPerFrame);
  GST_LOG_OBJECT(self, "%zu samples at %" GST_TIME_FORMAT, frames,
                 GST_TIME_ARGS(GST_BUFFER_PTS(buffer)));
  ToStereo(state, map.data, frames);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);

  GstFlowReturn flow = GST_FLOW_OK;
  // The rate this buffer's calls are paced at: a renegotiation while one of
  // them is pushed (Setup) paces from the next buffer on, so until then its
  // calls keep the times of the rate they were paced at.
  const int fpsNum = state.fpsNum;
  const int fpsDen = state.fpsDen;
  state.visual->Push(state.stereo.data(), frames, [&](int64_t call) {
    // One sample frame of silence stamped with the call's time: the base
    // class makes exactly one frame of it (through Render, where the module
    // draws into it), does QoS, allocation and renegotiation, and pushes
    // the frame.
    GstBuffer *tick = gst_buffer_new_allocate(nullptr, bytesPerFrame, nullptr);
    gst_buffer_memset(tick, 0, 0, bytesPerFrame);
    state.frameStart = state.origin + CallTime(fpsNum, fpsDen, call);
    state.frameDuration = CallTime(fpsNum, fpsDen, call + 1) - CallTime(fpsNum, fpsDen, call);
    GST_BUFFER_PTS(tick) = state.frameStart;
    GST_BUFFER_DURATION(tick) = state.frameDuration;
    GST_BUFFER_FLAG_SET(tick, GST_BUFFER_FLAG_DISCONT);
    flow = state.baseChain(pad, parent, tick);
    state.frameDiscont = false;
    return flow == GST_FLOW_OK;
  });
  return flow;
}

// 44.1 kHz where upstream can give it. Where it cannot (a filter without
// that rate), or asked with no filter (as when pads are linked), any rate
// too: so that the caps event arrives and the element can say what is wrong,
// rather than upstream failing with a bare "not negotiated".
gboolean SinkQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS) {
    return gst_pad_query_default(pad, parent, query);
  }
  GstCaps *filter = nullptr;
  gst_query_parse_caps(query, &filter);
  GstCaps *wanted = gst_pad_get_pad_template_caps(pad);
  GstCaps *anyRate = gst_caps_copy(wanted);
  gst_structure_remove_field(gst_caps_get_structure(anyRate, 0), "rate");
  GstCaps *result = nullptr;
  if (filter == nullptr) {
    result = gst_caps_merge(gst_caps_ref(wanted), gst_caps_ref(anyRate));
  } else {
    result = gst_caps_intersect_full(filter, wanted, GST_CAPS_INTERSECT_FIRST);
    if (gst_caps_is_empty(result)) {
      gst_caps_unref(result);
      result = gst_caps_intersect_full(filter, anyRate, GST_CAPS_INTERSECT_FIRST);
    }
  }
  gst_query_set_caps_result(query, result);
  gst_caps_unref(result);
  gst_caps_unref(anyRate);
  gst_caps_unref(wanted);
  return TRUE;
}

gboolean SinkEvent(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstQuillmere *self = GST_QUILLMERE(parent);
  ElementState &state = *self->state;
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_CAPS: {
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps)) {
      gst_event_unref(event);
      return FALSE;
    }
    if (GST_AUDIO_INFO_RATE(&info) != kSampleRate) {
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                        ("audio at %d Hz: quillmere takes %d Hz only; put audioresample in "
                         "front of it",
                         GST_AUDIO_INFO_RATE(&info), kSampleRate),
                        ("caps %" GST_PTR_FORMAT, caps));
      gst_event_unref(event);
      return FALSE;
    }
    state.s16 = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_S16LE;
    state.channels = GST_AUDIO_INFO_CHANNELS(&info);
    break;
  }
  case GST_EVENT_FLUSH_STOP:
    // A seek: the pacing and the analysis start again from the next buffer;
    // the module runs on, as a player's does.
    if (state.visual != nullptr) {
      state.visual->Restart();
    }
    state.needOrigin = true;
    break;
  case GST_EVENT_SEGMENT:
    gst_event_copy_segment(event, &state.segment);
    if (state.visual != nullptr) {
      state.visual->RestartPacing();
    }
    state.needOrigin = true;
    break;
  default:
    break;
  }
  return state.baseEvent(pad, parent, event);
}

// --- properties -------------------------------------------------------------------

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  ElementState &state = State(object);
  if (id == kPropShader) {
    GParamSpec *base = BaseShader();
    G_OBJECT_CLASS(gst_quillmere_parent_class)->set_property(object, base->param_id, value, base);
    return;
  }
  std::lock_guard lock(state.lock);
  switch (id) {
  case kPropModule: {
    const char *text = g_value_get_string(value);
    state.module = text != nullptr ? text : DefaultModule();
    break;
  }
  case kPropSettings: {
    const char *text = g_value_get_string(value);
    state.settings = text != nullptr ? text : "";
    break;
  }
  case kPropResizeImageBuffer:
  case kPropDoubleUnsizedBuffer:
  case kPropBlendUnresized:
  case kPropBlendResized: {
    const std::size_t index = SwitchIndex(id);
    const bool on = g_value_get_boolean(value);
    state.switches[index] = on;
    if (state.visual != nullptr) {
      state.visual->SetSwitch(index, on);
    }
    break;
  }
  case kPropGain: {
    const char *text = g_value_get_string(value);
    state.gain = text != nullptr ? text : "auto";
    break;
  }
  case kPropFit:
    state.fit = static_cast<Fit>(g_value_get_enum(value));
    break;
  case kPropLimitFlashes:
    state.limitFlashes = g_value_get_boolean(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    break;
  }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  ElementState &state = State(object);
  if (id == kPropShader) {
    GParamSpec *base = BaseShader();
    G_OBJECT_CLASS(gst_quillmere_parent_class)->get_property(object, base->param_id, value, base);
    return;
  }
  std::lock_guard lock(state.lock);
  switch (id) {
  case kPropModule:
    g_value_set_string(value, state.module.c_str());
    break;
  case kPropSettings:
    g_value_set_string(value, state.settings.empty() ? nullptr : state.settings.c_str());
    break;
  case kPropResizeImageBuffer:
  case kPropDoubleUnsizedBuffer:
  case kPropBlendUnresized:
  case kPropBlendResized: {
    const std::size_t index = SwitchIndex(id);
    bool on = state.switches[index].value_or(kSwitchDefaults[index]);
    if (state.visual != nullptr) {
      on = state.visual->Switches()[index];
    }
    g_value_set_boolean(value, on);
    break;
  }
  case kPropGain:
    g_value_set_string(value, state.gain.c_str());
    break;
  case kPropFit:
    g_value_set_enum(value, static_cast<gint>(state.fit));
    break;
  case kPropLimitFlashes:
    g_value_set_boolean(value, state.limitFlashes);
    break;
  case kPropDisplayName:
    g_value_set_string(value,
                       state.visual != nullptr ? state.visual->DisplayName().c_str() : nullptr);
    break;
  case kPropCalls:
    g_value_set_uint64(value, state.visual != nullptr ? state.visual->RenderCalls() : 0);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    break;
  }
}

void Finalize(GObject *object) {
  delete GST_QUILLMERE(object)->state;
  G_OBJECT_CLASS(gst_quillmere_parent_class)->finalize(object);
}

constexpr auto kReadWrite =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
constexpr auto kLive = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                GST_PARAM_MUTABLE_PLAYING);
constexpr auto kReadOnly = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);

} // namespace

static void gst_quillmere_class_init(GstQuillmereClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstAudioVisualizerClass *scope_class = GST_AUDIO_VISUALIZER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(quillmere_debug, "quillmere", 0, "the quillmere visualiser");

  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  element_class->change_state = ChangeState;
  scope_class->setup = Setup;
  scope_class->render = Render;

  // A static copy: the default a property shows must outlive the class.
  static const std::string defaultModule = DefaultModule();
  g_object_class_install_property(
      object_class, kPropModule,
      g_param_spec_string("module", "Module",
                          "The visual module to load (default: $QUILLMERE_MODULE, else the "
                          "module installed beside the plug-in)",
                          defaultModule.c_str(), kReadWrite));
  g_object_class_install_property(
      object_class, kPropSettings,
      g_param_spec_string("settings", "Settings",
                          "An INI file with the module's display switches, loaded at start",
                          nullptr, kReadWrite));
  static const std::array<const char *, kSwitchCount> blurbs = {
      "Stretch the picture over the whole frame (Resize Image Buffer)",
      "Show the unstretched picture doubled (Double The Unsized Buffer)",
      "Blur the unstretched picture (Secondary Blending On None Resized Buffer)",
      "Blur the stretched picture (Secondary Blending On Resized Buffer)"};
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    g_object_class_install_property(object_class, kPropResizeImageBuffer + static_cast<guint>(i),
                                    g_param_spec_boolean(kSwitchProperties[i], kSwitchKeys[i],
                                                         blurbs[i], kSwitchDefaults[i], kLive));
  }
  g_object_class_install_property(
      object_class, kPropGain,
      g_param_spec_string("gain", "Gain",
                          "Spectrum gain: 'auto' follows the level, a number 0 .. 400 fixes it "
                          "('passages' and 'track' follow it too: a stream cannot be read "
                          "ahead)",
                          "auto", kReadWrite));
  g_object_class_install_property(
      object_class, kPropFit,
      g_param_spec_enum("fit", "Fit", "How the module's picture fills the frame", FitType(),
                        static_cast<gint>(Fit::Stretch), kReadWrite));
  g_object_class_install_property(
      object_class, kPropLimitFlashes,
      g_param_spec_boolean("limit-flashes", "Limit flashes",
                           "Damp the frames where they would flash more than the flash guideline "
                           "allows, as render --limit-flashes does",
                           FALSE, kReadWrite));
  // The base class's shader draws over the module's picture by default; here
  // it is off unless asked for, so the picture shows as the module drew it.
  g_object_class_install_property(
      object_class, kPropShader,
      g_param_spec_enum("shader", "Shader", "A shading effect over the picture (off by default)",
                        GST_TYPE_AUDIO_VISUALIZER_SHADER, 0,
                        static_cast<GParamFlags>(kLive | G_PARAM_CONSTRUCT)));
  g_object_class_install_property(
      object_class, kPropDisplayName,
      g_param_spec_string("display-name", "Display name",
                          "The loaded module's name (once the element is ready)", nullptr,
                          kReadOnly));
  g_object_class_install_property(
      object_class, kPropCalls,
      g_param_spec_uint64("calls", "Calls", "Render calls made since the module was loaded", 0,
                          G_MAXUINT64, 0, kReadOnly));

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(
      element_class, "Quillmere", "Visualization",
      "A classic 2D music visualiser: the quillmere module, called once per frame of audio",
      "Quillmere");
  gst_type_mark_as_plugin_api(FitType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_quillmere_init(GstQuillmere *self) {
  self->state = new ElementState();
  ElementState &state = *self->state;
  state.module = DefaultModule();
  gst_segment_init(&state.segment, GST_FORMAT_TIME);
  // The base class made the pads; the element paces the audio itself and
  // lets the base class draw one frame per call.
  GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(self), "sink");
  state.baseChain = GST_PAD_CHAINFUNC(sink);
  state.baseEvent = GST_PAD_EVENTFUNC(sink);
  gst_pad_set_chain_function(sink, GST_DEBUG_FUNCPTR(Chain));
  gst_pad_set_event_function(sink, GST_DEBUG_FUNCPTR(SinkEvent));
  gst_pad_set_query_function(sink, GST_DEBUG_FUNCPTR(SinkQuery));
  gst_object_unref(sink);
}

gboolean gst_quillmere_register(GstPlugin *plugin) {
  return gst_element_register(plugin, "quillmere", GST_RANK_NONE, GST_TYPE_QUILLMERE);
}
