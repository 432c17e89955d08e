/* Another program for the step recorder's tests: a managed, framed 640 x 400 window titled
 * "SOP 测试窗口" (with _NET_WM_PID, so the recorder can name its program) holding three flat
 * buttons. The window is slate grey; button i (0..2) is a 160 x 80 block at (40 + 200 i, 160) in
 * its own colour. Clicks are handled by nobody: the recorder must see them from outside.
 * Usage: sop_buttons X Y */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

enum { W = 640, H = 400, BW = 160, BH = 80, BY = 160 };
static const unsigned kBackground = 0x64748Bu;
static const unsigned kButtons[3] = {0x2E7D32u, 0x1565C0u, 0x6A1B9Au};

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (unsigned short)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

static unsigned pixel_at(int x, int y) {
    for (int i = 0; i < 3; ++i)
        if (x >= 40 + 200 * i && x < 40 + 200 * i + BW && y >= BY && y < BY + BH) return kButtons[i];
    return kBackground;
}

static void paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc) {
    static unsigned band[W * 16];
    for (int y0 = 0; y0 < H; y0 += 16) {
        for (int yy = 0; yy < 16; ++yy)
            for (int x = 0; x < W; ++x) band[yy * W + x] = pixel_at(x, y0 + yy);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, W, 16, 0, (short)y0, 0, 24, sizeof band,
                      (const unsigned char*)band);
    }
    xcb_flush(c);
}

int main(int argc, char** argv) {
    int x = argc > 1 ? atoi(argv[1]) : 0, y = argc > 2 ? atoi(argv[2]) : 0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (!c || xcb_connection_has_error(c)) return 1;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    unsigned values[] = {kBackground, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, 24, w, s->root, (short)x, (short)y, W, H, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    unsigned hints[18] = {1 | 2 | 4 | 8, (unsigned)x, (unsigned)y, W, H};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    const char* title = "SOP 测试窗口";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        (unsigned)strlen(title), title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 11, "sop buttons");
    const char wm_class[] = "sop_buttons\0sop_buttons";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
    unsigned pid = (unsigned)getpid();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, NULL);
    xcb_map_window(c, w);
    xcb_flush(c);
    printf("ready %u\n", (unsigned)w);
    fflush(stdout);
    xcb_generic_event_t* e;
    while ((e = xcb_wait_for_event(c))) {
        if ((e->response_type & 0x7f) == XCB_EXPOSE) paint(c, w, gc);
        free(e);
    }
    return 0;
}
