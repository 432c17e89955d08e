// The corner toast's size: as tall as its subtitle's lines need, so that a refusal's cause shows
// whole, and as small as ever for a short note.
#include <gtest/gtest.h>

#include "windows/toast.h"

namespace corvane::app {
namespace {

TEST(ToastGeometry, TheSubtitleGetsTheLinesItNeeds) {
    struct Case {
        const char* subtitle;
        int lines;
    };
    const Case cases[] = {
        {"", 1},
        {"照片画布 (1920×1080) 可直接粘贴到聊天或文档", 2},
        {"/tmp/a.png", 1},
        {"暂无法解码 JPEG 图片：图片解码超过 20 秒仍未完成，已停止", 2},
        {"无法打开图片文件: 暂无法解码 DNG 图片：解码子进程异常退出（信号 11），该文件可能已损坏或不受支持", 3},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(toast_subtitle_lines(c.subtitle), c.lines) << c.subtitle;
}

TEST(ToastGeometry, EachFurtherLineMakesTheWindowTallerAtTheBottomRight) {
    const ToastGeometry one = toast_geometry(0, 0, 1920, 1080, 1.0, 1);
    EXPECT_EQ(one.width, 320);
    EXPECT_EQ(one.height, 76);
    EXPECT_EQ(one.x, 1920 - 320 - 20);
    EXPECT_EQ(one.y, 1080 - 76 - 64);
    const ToastGeometry three = toast_geometry(0, 0, 1920, 1080, 2.0, 3);
    EXPECT_EQ(three.height, (76 + 2 * 16) * 2);
    EXPECT_EQ(three.y + three.height, 1080 - 64 * 2) << "the bottom edge stays where it was";
    EXPECT_EQ(toast_geometry(0, 0, 1920, 1080, 1.0, 9).height, toast_geometry(0, 0, 1920, 1080, 1.0, 3).height);
}

}  // namespace
}  // namespace corvane::app
