/* Waits until at least 64 points of a 32-pixel grid over the screen area (x, y, w, h) have the
 * colour r g b (each within 24), that is until a picture of that colour shows somewhere in it, and
 * prints the milliseconds since the probe started. Polls the root window with xcb_get_image.
 * Usage: photo_open_probe X Y W H R G B TIMEOUT_MS */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    if (argc < 9) return 2;
    const double start = now_ms();
    int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    int r = atoi(argv[5]), g = atoi(argv[6]), b = atoi(argv[7]);
    double limit = atof(argv[8]);
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 3;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    while (now_ms() - start < limit) {
        xcb_get_image_reply_t *img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t)x, (int16_t)y, (uint16_t)w, (uint16_t)h, ~0u),
            NULL);
        if (img) {
            const uint8_t *p = xcb_get_image_data(img);
            int hits = 0;
            for (int py = 0; py < h; py += 32)
                for (int px = 0; px < w; px += 32) {
                    const uint8_t *q = p + ((size_t)py * w + px) * 4;
                    if (abs(q[2] - r) <= 24 && abs(q[1] - g) <= 24 && abs(q[0] - b) <= 24) ++hits;
                }
            free(img);
            if (hits >= 64) {
                printf("%.1f\n", now_ms() - start);
                return 0;
            }
        }
        usleep(2000);
    }
    printf("timeout\n");
    return 1;
}
