/* A scrolling page for the scrolling-capture tests: an 800 x 600 window with a fixed 60 px header,
 * a fixed 40 px footer and 300 rows of 25 px between them. Row i's colour encodes i (red = 231 i mod
 * 256, a bijection; blue + 16 from row 256 on) and any two rows up to 24 apart differ in luma by
 * more than 2, so matching, which reads luma only, can tell every shift apart.
 * Each button-5 press scrolls 40 px down (button 4 back up), stopping at the ends; every press is
 * reported on standard output as "press <count> <offset>".
 * With the mode "lines" the page is a terminal instead: no fixed bars, 400 numbered lines of 20 px
 * (a margin whose red says the row within the line, ten blank rows alike in every line, the line
 * number's ten bits as bright cells, two blank rows), and a press scrolls 12 lines (240 px), so that
 * three notches carry it past a 600 px window.
 * With the mode "framed" the same lines are a terminal as a user drags over it past its text: no
 * margin (blank rows are the background), 563 rows of text, then what stands still under them —
 * a fixed status line (one more line of cells), the window's frame line (4 px) and 13 px of a
 * desktop nearly as dark as the terminal. Those rows are painted here so that their pixels are
 * known; a press scrolls 12 lines as in "lines".
 * Usage: corvane-e2e-scroll-page X Y [LOG [MODE]] (LOG: a file that gets the same lines) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

enum { W = 800, H = 600, HEADER = 60, FOOTER = 40, ROWS = 300, ROW_H = 25, STEP = 40 };
enum { BODY = H - HEADER - FOOTER, MAX_OFFSET = ROWS * ROW_H - BODY };
enum { LINES = 400, LINE_H = 20, LINE_STEP = 240, LINES_MAX_OFFSET = LINES * LINE_H - H };
enum { TEXT_H = 563, STATUS_H = 20, FRAME_H = 4, FRAMED_MAX_OFFSET = LINES * LINE_H - TEXT_H };
enum { STATUS_BITS = 0x2AB };

static int lines_mode = 0, framed_mode = 0;

static unsigned cells(int x, int line, int r) {
    if (r >= 10 && r < 18 && x >= 16 && x < 16 + 10 * 72 && ((line >> ((x - 16) / 72)) & 1)) return 0xE0E0E0u;
    return 0x181818u;
}

static unsigned line_pixel(int x, int row) {
    int line = row / LINE_H, r = row % LINE_H;
    if (x < 16) return ((0x20u + 8u * (unsigned)r) << 16) | 0x3060u;
    return cells(x, line, r);
}

static unsigned framed_pixel(int x, int y, int offset) {
    if (y < TEXT_H) return cells(x, (y + offset) / LINE_H, (y + offset) % LINE_H);
    if (y < TEXT_H + STATUS_H) return cells(x, STATUS_BITS, y - TEXT_H);
    if (y < TEXT_H + STATUS_H + FRAME_H) return 0xB0B0B0u;
    return 0x141414u;
}

static unsigned row_colour(int i) {
    unsigned r = ((unsigned)i * 231u) & 0xFFu, g = 0x30u + ((unsigned)i * 10u) % 160u;
    unsigned b = ((i % 2) ? 0xC0u : 0x20u) + (i >= 256 ? 0x10u : 0u);
    return (r << 16) | (g << 8) | b;
}

static unsigned pixel_at(int x, int y, int offset) {
    if (framed_mode) return framed_pixel(x, y, offset);
    if (lines_mode) return line_pixel(x, y + offset);
    if (y < HEADER) return 0x7A3355u;
    if (y >= H - FOOTER) return 0x2F6B3Au;
    return row_colour((y - HEADER + offset) / ROW_H);
}

static void paint(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int offset) {
    static unsigned band[W * 16];
    for (int y0 = 0; y0 < H; y0 += 16) {
        for (int yy = 0; yy < 16; ++yy)
            for (int x = 0; x < W; ++x) band[yy * W + x] = pixel_at(x, y0 + yy, offset);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, W, 16, 0, (short)y0, 0, 24, sizeof band,
                      (const unsigned char*)band);
    }
    xcb_flush(c);
}

int main(int argc, char** argv) {
    int x = argc > 1 ? atoi(argv[1]) : 0, y = argc > 2 ? atoi(argv[2]) : 0;
    lines_mode = argc > 4 && strcmp(argv[4], "lines") == 0;
    framed_mode = argc > 4 && strcmp(argv[4], "framed") == 0;
    const int step = lines_mode || framed_mode ? LINE_STEP : STEP;
    const int max_offset = framed_mode ? FRAMED_MAX_OFFSET : lines_mode ? LINES_MAX_OFFSET : MAX_OFFSET;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (!c || xcb_connection_has_error(c)) return 1;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    /* A managed window, so that the program's overlay and HUD stack above it as over any application. */
    unsigned values[] = {0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, 24, w, s->root, (short)x, (short)y, W, H, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    /* Placed where asked (USPosition, USSize) and without a frame, so the page's pixels sit at (x, y). */
    unsigned hints[18] = {1 | 2 | 4 | 8, (unsigned)x, (unsigned)y, W, H};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_intern_atom_reply_t* motif = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "_MOTIF_WM_HINTS"), NULL);
    if (motif) {
        unsigned decorations[5] = {2, 0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motif->atom, motif->atom, 32, 5, decorations);
        free(motif);
    }
    const char* title = "corvane-scroll-fixture";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, (unsigned)strlen(title), title);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, NULL);
    xcb_map_window(c, w);
    xcb_flush(c);
    FILE* log = argc > 3 ? fopen(argv[3], "a") : NULL;
    int offset = 0, presses = 0;
    printf("ready %u\n", (unsigned)w);
    fflush(stdout);
    xcb_generic_event_t* e;
    while ((e = xcb_wait_for_event(c))) {
        int type = e->response_type & 0x7f;
        if (type == XCB_EXPOSE) paint(c, w, gc, offset);
        if (type == XCB_BUTTON_PRESS) {
            xcb_button_press_event_t* b = (xcb_button_press_event_t*)e;
            if (b->detail == 5 || b->detail == 4) {
                if (b->detail == 5) ++presses;
                offset += b->detail == 5 ? step : -step;
                if (offset > max_offset) offset = max_offset;
                if (offset < 0) offset = 0;
                paint(c, w, gc, offset);
                printf("press %d %d\n", presses, offset);
                fflush(stdout);
                if (log) {
                    fprintf(log, "press %d %d\n", presses, offset);
                    fflush(log);
                }
            }
        }
        free(e);
    }
    return 0;
}
