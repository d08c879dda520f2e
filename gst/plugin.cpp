// The plug-in file GStreamer loads: it holds the one element.
#include "gstquillmere.h"

namespace {

gboolean PluginInit(GstPlugin *plugin) { return gst_quillmere_register(plugin); }

} // namespace

// The package and origin name the project; it has chosen no licence, which
// GStreamer spells "unknown".
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quillmere, "A classic 2D music visualiser",
                  PluginInit, QUILLMERE_VERSION, "unknown", "Quillmere", "Quillmere")
