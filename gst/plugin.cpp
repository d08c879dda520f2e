// The plug-in file GStreamer loads: it holds the one element.
#include "gst/gstquillmere.h"
#include "quillmere_version.h"

namespace {

gboolean PluginInit(GstPlugin *plugin) { return gst_quillmere_register(plugin); }

} // namespace

// The project is MIT-licensed, which GStreamer's list of licences spells
// "MIT/X11". The origin is meant to be a URL; the project has no home page
// of its own, so it says what GStreamer's own build says in that case.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quillmere, "A classic 2D music visualiser",
                  PluginInit, QUILLMERE_VERSION, "MIT/X11", "Quillmere", "Unknown package origin")
