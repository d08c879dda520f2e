// The quillmere element: the module as a GStreamer visualisation, a
// GstAudioVisualizer that paces itself so that the module is called once for
// every 1/fps of audio, whatever the buffers upstream sends.
#ifndef QUILLMERE_GST_GSTQUILLMERE_H
#define QUILLMERE_GST_GSTQUILLMERE_H

#include <gst/gst.h>
#include <gst/pbutils/gstaudiovisualizer.h>

G_BEGIN_DECLS

#define GST_TYPE_QUILLMERE (gst_quillmere_get_type())
G_DECLARE_FINAL_TYPE(GstQuillmere, gst_quillmere, GST, QUILLMERE, GstAudioVisualizer)

// Registers the element in plugin, or in the application's own registry
// when plugin is NULL (as the tests do, with the element linked in).
gboolean gst_quillmere_register(GstPlugin *plugin);

G_END_DECLS

#endif
