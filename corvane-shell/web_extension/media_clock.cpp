// Loaded into every web process the program starts: it keeps the pages' media from holding their
// first frame after a wait.
//
// Why: PulseAudio's output is the clock of a page's media pipeline, and while its stream is corked
// (a video made ready and not yet played, or paused) the PulseAudio client library can report the
// time it sat corked as played. GStreamer's audio clock never goes back, so the pipeline's next
// start takes that time as its base: the picture holds its first frame for as long as the video
// sat (the first ▶ seconds after the studio opened, a ▶ after a pause), and the sound server plays
// the gap as silence before the sound.
//
// The fix is a guard in front of the sink's clock: it stands still while the sink is not playing,
// as an audio clock should, and while playing it runs no faster than the time that passes.
// The sink is PulseAudio's own, registered again under our name one rank above it, so that the
// automatic sink WebKit asks for picks it and everything else of the element (volume, stream
// properties, the device, latency) stays as it was.
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include "web_extension.h"

namespace {

constexpr const char* kOwnSinkName = "corvanepulsesink";

struct ClockGuard {
    GstAudioClockGetTimeFunc inner = nullptr;
    gpointer inner_data = nullptr;
    GDestroyNotify inner_destroy = nullptr;
    GstElement* sink = nullptr;  // the clock's own element, which outlives its clock's reads
    GMutex lock;
    GstClockTime last = 0;  // the time last given
    gint64 last_at = 0;     // when, on the monotonic clock (µs)
};

void drop_guard(gpointer data) {
    auto* guard = static_cast<ClockGuard*>(data);
    if (guard->inner_destroy) guard->inner_destroy(guard->inner_data);
    g_mutex_clear(&guard->lock);
    delete guard;
}

GstClockTime guarded_time(GstClock* clock, gpointer data) {
    auto* guard = static_cast<ClockGuard*>(data);
    const GstClockTime reported = guard->inner(clock, guard->inner_data);
    if (!GST_CLOCK_TIME_IS_VALID(reported)) return reported;
    const gint64 now = g_get_monotonic_time();
    g_mutex_lock(&guard->lock);
    // The element's state is read without its lock: a read that races a change sees the one
    // state or the other, and either is harmless here.
    if (GST_STATE(guard->sink) == GST_STATE_PLAYING) {
        // Never back, and never faster than the time that passed by more than a sound card's
        // drift: the reported time can stand seconds ahead of what was played.
        const GstClockTime passed = GstClockTime(now - guard->last_at) * GST_USECOND;
        const GstClockTime most = guard->last + passed + passed / 100;
        if (reported > guard->last) guard->last = reported < most ? reported : most;
    }
    guard->last_at = now;
    const GstClockTime given = guard->last;
    g_mutex_unlock(&guard->lock);
    return given;
}

GObjectClass* g_parent_class = nullptr;
GstElementClass* g_parent_element_class = nullptr;
GQuark g_guard_quark = 0;

// What a started sink's time may gain counts from its start: nothing may have read the clock in
// all the time it sat paused.
GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING) {
        if (auto* guard = static_cast<ClockGuard*>(g_object_get_qdata(G_OBJECT(element), g_guard_quark))) {
            g_mutex_lock(&guard->lock);
            guard->last_at = g_get_monotonic_time();
            g_mutex_unlock(&guard->lock);
        }
    }
    return g_parent_element_class->change_state(element, transition);
}

void constructed(GObject* object) {
    if (g_parent_class->constructed) g_parent_class->constructed(object);
    auto* clock = GST_AUDIO_BASE_SINK(object)->provided_clock;
    if (!clock || !GST_IS_AUDIO_CLOCK(clock)) return;
    auto* audio_clock = GST_AUDIO_CLOCK(clock);
    if (!audio_clock->func) return;
    auto* guard = new ClockGuard;
    g_mutex_init(&guard->lock);
    guard->inner = audio_clock->func;
    guard->inner_data = audio_clock->user_data;
    guard->inner_destroy = audio_clock->destroy_notify;
    guard->sink = GST_ELEMENT(object);
    // Nothing reads the clock before its sink is made; from here the sink's own function and data
    // belong to the guard, which frees them with itself.
    audio_clock->func = guarded_time;
    audio_clock->user_data = guard;
    audio_clock->destroy_notify = drop_guard;
    g_object_set_qdata(object, g_guard_quark, guard);
}

void class_init(gpointer klass, gpointer) {
    g_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    g_parent_element_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    g_guard_quark = g_quark_from_static_string("corvane-clock-guard");
    G_OBJECT_CLASS(klass)->constructed = constructed;
    GST_ELEMENT_CLASS(klass)->change_state = change_state;
}

}  // namespace

void corvane::web_extension::register_clock_guarded_sound_sink() {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return;
    GstElementFactory* pulse = gst_element_factory_find("pulsesink");
    if (!pulse) return;
    GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(pulse));
    gst_object_unref(pulse);
    if (!loaded) return;
    const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
    const guint rank = gst_plugin_feature_get_rank(loaded);
    gst_object_unref(loaded);
    if (parent == G_TYPE_INVALID || !g_type_is_a(parent, GST_TYPE_AUDIO_BASE_SINK)) return;
    GTypeQuery query;
    g_type_query(parent, &query);
    if (query.type == 0) return;
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = class_init;
    info.instance_size = static_cast<guint16>(query.instance_size);
    const GType own = g_type_register_static(parent, "CorvanePulseSink", &info, GTypeFlags(0));
    gst_element_register(nullptr, kOwnSinkName, rank + 1, own);
}
