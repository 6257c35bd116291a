// Name completion and the default output name: only the file-name part counts.
#include <gtest/gtest.h>

#include "app/files.h"

// Each row gives what a user types, the name completion makes of it with ".mid", and the default
// output name made from that. A dot in a directory part, after "/" or "\\", neither stops
// completion nor shortens the output. In the file-name part, the output drops everything from the
// first dot, so "a.b.mid" gives "a.xm" and ".hidden" gives ".xm".
TEST(Names, CompletionAndDefaultLookAtTheFileNamePartOnly) {
    struct Case {
        const char* typed;
        const char* input;   // as completed with ".mid"
        const char* output;  // the default output name
    } cases[] = {
        {"song", "song.mid", "song.xm"},
        {"song.mid", "song.mid", "song.xm"},
        {"a.b.mid", "a.b.mid", "a.xm"},
        {"./song.mid", "./song.mid", "./song.xm"},
        {"sub.dir/song", "sub.dir/song.mid", "sub.dir/song.xm"},
        {"sub.dir/a.b", "sub.dir/a.b", "sub.dir/a.xm"},
        {"../tunes/song", "../tunes/song.mid", "../tunes/song.xm"},
        {"..\\tunes\\song", "..\\tunes\\song.mid", "..\\tunes\\song.xm"},
        {"x.d/y.d\\song", "x.d/y.d\\song.mid", "x.d/y.d\\song.xm"},
        {"/abs.dir/.hidden", "/abs.dir/.hidden", "/abs.dir/.xm"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(app::completename(k.typed, ".mid"), k.input) << k.typed;
        EXPECT_EQ(app::defaultoutput(k.input), k.output) << k.typed;
    }
    // Completion adds the extension only when the file-name part has no dot, so "out.mod" stays as
    // typed even though ".xm" is asked for.
    EXPECT_EQ(app::completename("out.d/out", ".xm"), "out.d/out.xm");
    EXPECT_EQ(app::completename("out.mod", ".xm"), "out.mod");
}
