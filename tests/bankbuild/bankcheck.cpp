// Checks shared by the bank builder's tests.
#include "bankbuild/bankcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <map>
#include <unistd.h>

#include "bank/instrlist.h"
#include "bank/kits.h"
#include "common/bytes.h"

using namespace testsupport;

namespace bankcheck {

// F_OK asks only whether the path exists, not whether it can be read.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Names starting with '.' are skipped, which drops ".", ".." and hidden entries. The sort makes
// the order repeatable, and a directory that cannot be opened gives an empty list.
std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What is wrong with x for FT2, OpenMPT, libxmp and the converter's copy; "" when nothing.
// A kit sound's file is played on its keys' notes only (notes not empty).
std::string xiproblem(const Bytes& x, XiView& v, const std::set<int>& notes) {
    // The fixed part is read in file order: signature 0..20, name 21..42, 0x1A at 43, version at
    // 64, keymap 66..161, and the volume envelope's 12 tick/value pairs at 162. Then come the
    // panning envelope, the point count at 258, the sustain and loop points, the type at 266, the
    // fadeout at 272, reserved bytes 274..295 and the sample count at 296, 298 bytes in all.
    bytes::Reader r(x.data(), x.size());
    char sig[21];
    r.copy(sig, 21);
    if (!r.ok() || std::memcmp(sig, "Extended Instrument: ", 21) != 0) return "signature";
    // One byte more than the field, zeroed, so a 22-byte name with no terminator still ends.
    char name[23] = {};
    r.copy(name, 22);
    v.name = name;
    if (r.u8() != 0x1A) return "no 0x1A at 43";
    r.skip(20);
    if (r.u16le() != 0x0102) return "version is not 0x0102";
    r.copy(v.keymap, 96);
    int pts[24];
    for (int& p : pts) p = r.u16le();
    r.skip(48);  // panning envelope
    const int npoints = r.u8();
    r.skip(1);
    const int sustain = r.u8(), loopstart = r.u8(), loopend = r.u8();
    r.skip(3);
    v.voltype = r.u8();
    r.skip(1 + 4);
    v.fadeout = r.u16le();
    uint8_t reserved[22];
    r.copy(reserved, 22);
    const int n = r.u16le();
    if (!r.ok()) return "fixed part cut short";
    for (uint8_t b : reserved)
        if (b) return "bytes 274..295 not zero";

    // The converter counts 1 + the largest keymap byte, bytes of 0x80 and up not raising it.
    int top = 0;
    // Bytes are read as signed, so 0x80..0xFF become negative and never raise top. A keymap of 0s
    // and 1s needs a count of exactly 2.
    for (uint8_t b : v.keymap) top = std::max(top, static_cast<int>(static_cast<int8_t>(b)));
    if (n < 1 || n > 16) return "sample count " + std::to_string(n);
    if (top + 1 != n) return "sample count is not 1 + the largest keymap byte";

    // Bit 0 of the volume type turns the envelope on, bit 1 sustain and bit 2 loop.
    if (!(v.voltype & 1)) return "volume envelope off: a key-off would cut the note";
    if (npoints < 1 || npoints > 12) return "volume envelope points";
    for (int p = 0; p < npoints; ++p) {
        v.volpoints.push_back({pts[2 * p], pts[2 * p + 1]});
        if (pts[2 * p + 1] > 64) return "envelope value above 64";
        // The first point must sit at tick 0 and each later tick must be strictly greater than the
        // one before, so ticks 0, 10, 10 are refused.
        if (p == 0 ? pts[0] != 0 : pts[2 * p] <= pts[2 * p - 2]) return "envelope ticks do not rise from 0";
    }
    if (v.voltype & 2) {
        if (sustain >= npoints) return "sustain point past the envelope";
        v.sustain = sustain;
    }
    // A loop needs start <= end and an end inside the envelope's points.
    if ((v.voltype & 4) && (loopstart > loopend || loopend >= npoints)) return "envelope loop out of order";

    uint64_t total = 0;
    // Each 40-byte sample header follows the fixed part in turn.
    for (int s = 0; s < n; ++s) {
        XiSampleView sv;
        sv.length = r.u32le();
        sv.loopstart = r.u32le();
        sv.looplength = r.u32le();
        sv.volume = r.u8();
        sv.finetune = static_cast<int8_t>(r.u8());
        sv.type = r.u8();
        sv.pan = r.u8();
        sv.relnote = static_cast<int8_t>(r.u8());
        sv.reserved = r.u8();
        char sname[23] = {};
        r.copy(sname, 22);
        sv.name = sname;
        if (!r.ok()) return "sample headers cut short";
        const std::string which = "sample " + std::to_string(s) + ": ";
        if (sv.finetune % 8 != 0) return which + "finetune not a multiple of 8";
        if (sv.volume > 64) return which + "volume above 64";
        if (sv.reserved != sv.name.size() || sv.reserved == 0xAD) return which + "byte 17 is not the name's length";
        // Bit 4 marks 16-bit data, whose byte counts must all be even, so that no frame is split.
        if ((sv.type & 0x10) && (sv.length % 2 || sv.loopstart % 2 || sv.looplength % 2))
            return which + "16-bit sample with an odd byte count";
        // Type bits 0..1 set mean looped. The loop must then be non-empty and end within the
        // sample, added in 64 bits so the sum cannot wrap.
        if ((sv.type & 3) && (sv.looplength == 0 || uint64_t(sv.loopstart) + sv.looplength > sv.length))
            return which + "loop outside the sample";
        bool used = false;
        // Every key sending its note to this sample is checked: its note plus the relative note
        // must lie in 1..119. Key 96 with a relative note of 30 would give 126 and be refused. For
        // a kit sound, only the notes its keys play are checked.
        for (int k = 0; k < 96; ++k) {
            if (v.keymap[k] != s) continue;
            used = true;
            if (!notes.empty() && !notes.count(k + 1)) continue;
            const int note = k + 1 + sv.relnote;
            if (note < 1 || note > 119) return which + "XM note " + std::to_string(k + 1) + " would be dropped";
        }
        if (!used) return which + "on no key";
        total += sv.length;
        v.samples.push_back(sv);
    }
    // The size must match exactly: 298 + 40 per sample + every sample's data, so trailing bytes
    // are refused too.
    if (x.size() != 298 + 40u * n + total) return "file size is not header + sample headers + data";
    return "";
}

// Decoded 16-bit frames of sample s.
std::vector<int16_t> frames(const Bytes& x, const XiView& v, size_t s) {
    // Sample s's data starts after all headers and the data of every sample before it.
    size_t at = 298 + 40 * v.samples.size();
    for (size_t i = 0; i < s; ++i) at += v.samples[i].length;
    std::vector<int16_t> out;
    bytes::Reader r(x.data() + at, v.samples[s].length);
    uint16_t sum = 0;
    while (r.remaining() >= 2) out.push_back(static_cast<int16_t>(sum = static_cast<uint16_t>(sum + r.u16le())));
    return out;
}

// Checks the bank b written in dir the way the converter will use it; the .XI
// files against b's where b holds them.
void expectconverterreads(const bankbuild::Bank& b, const std::string& dir) {
    // The bank is loaded the converter's way, and each program must show the builder's alias and
    // name, names cut to 78 characters.
    bank::InstrList list;
    ASSERT_EQ(list.load(dir), "");
    for (int p = 0; p < 128; ++p) {
        EXPECT_EQ(list.alias(p), b.alias[p]) << "program " << p;
        EXPECT_STREQ(list.name(p), b.entries[p].name.substr(0, 78).c_str()) << "entry " << p;
    }
    // Every program's .XI is where samples.dat says, found as the converter finds it.
    for (int p = 0; p < 128; ++p) {
        // The file name for each alias is built and then looked up in the bank directory the way
        // the converter looks it up. Contents are compared only where the builder holds the bytes.
        char path[20];
        bank::getfilename(list.dir(), path, b.alias[p]);
        const std::string file = bank::bankfile(list.dir(), path);
        ASSERT_NE(file, "") << path;
        const std::vector<uint8_t>& xi = b.entries[b.alias[p]].xi;
        if (!xi.empty()) {
            EXPECT_EQ(readfile(file), xi) << path;
        }
    }
    // The DOS-style path with a backslash must resolve too.
    EXPECT_NE(bank::bankfile(list.dir(), "SAMPLES\\00.XI"), "");

    // A DOS bank: CR LF line ends throughout, 128 records of 8 bytes.
    for (const char* f : {"smpalias.dat", "smpname.dat"}) {
        // Every '\n' must follow a '\r', and the file must end with '\n'.
        const Bytes text = readfile(dir + "/" + f);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << f << " byte " << i;
            }
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[text.size() - 1], '\n') << f;
    }
    // 128 records of 8 bytes make 1024.
    EXPECT_EQ(readfile(dir + "/samples.dat").size(), 1024u);
}

void expectwellformed(const std::string& dir) {
    const std::vector<std::string> files = listdir(dir + "/SAMPLES");
    ASSERT_FALSE(files.empty());
    bank::kits::KitSet set;
    std::string why;
    ASSERT_TRUE(bank::kits::load(dir, set, why));
    ASSERT_EQ(why, "");
    // Drum key minus 11 is the XM note it plays, so key 36 plays note 25.
    std::map<std::string, std::set<int>> kitnotes;  // file -> the notes its keys play
    for (const bank::kits::Kit& k : set.kits)
        for (const bank::kits::Key& key : k.keys) kitnotes[key.record + ".XI"].insert(key.key - 11);
    for (const std::string& f : files) {
        XiView v;
        // operator[] gives an empty set for a file no kit names, so all of that file's keys are
        // checked.
        EXPECT_EQ(xiproblem(readfile(dir + "/SAMPLES/" + f), v, kitnotes[f]), "") << f;
        for (char c : f)
            EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << f << ": a DOS bank's names are upper case";
    }
}

}  // namespace bankcheck
