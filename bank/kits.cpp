// Drum kits of a sample bank: the kit file "smpkits.dat" and the samples its keys play.
#include "bank/kits.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "bank/xi.h"
#include "common/bytes.h"
#include "common/xmlayout.h"

namespace bank {
namespace kits {

namespace {

// The text as a DOS text-mode read sees it.
std::string dostext(const std::string& raw) {
    // Mirrors a DOS text-mode read: carriage returns vanish and a Ctrl-Z byte ends the text, so
    // "a\r\nb" followed by Ctrl-Z and "z" becomes "a\nb".
    std::string s;
    for (char c : raw) {
        if (c == 0x1A) break;
        if (c != '\r') s += c;
    }
    return s;
}

// Accepts 1 to 3 decimal digits only, so stoi never throws or overflows, and signs, spaces or
// trailing letters fail; "007" reads as 7, while "0127" fails on length although 127 is in range.
bool number(const std::string& word, int lo, int hi, int& v) {
    if (word.empty() || word.size() > 3) return false;
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = std::stoi(word);
    return v >= lo && v <= hi;
}

}  // namespace

const Key* Kit::find(int key) const {
    for (const Key& k : keys)
        if (k.key == key) return &k;
    return nullptr;
}

const Kit* KitSet::find(int program) const {
    for (const Kit& k : kits)
        if (k.program == program) return &k;
    return nullptr;
}

// A program with no kit of its own falls back to kit program 0; a set without that kit gives its
// first kit, and an empty set gives null.
const Kit* KitSet::select(int program) const {
    if (const Kit* k = find(program)) return k;
    if (const Kit* k = find(kStandardKit)) return k;
    return kits.empty() ? nullptr : &kits[0];
}

// Line numbers count from 1 for the message. The first line must equal the header exactly; after
// it, blank lines and lines whose first word starts with '#' are skipped. Each key line joins the
// kit opened by the latest kit line. Every failure goes through bad, which empties out, so a
// caller never sees a half-read set.
std::string parse(const std::string& raw, KitSet& out) {
    out.kits.clear();
    std::istringstream in(dostext(raw));
    std::string line;
    int n = 0;
    auto bad = [&](const std::string& why) {
        out.kits.clear();
        return "line " + std::to_string(n) + ": " + why;
    };
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            if (line != kKitHeader) return bad("the first line must be \"" + std::string(kKitHeader) + "\"");
            continue;
        }
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        if (first == "kit") {
            std::string prog, name;
            int p = 0;
            if (!(words >> prog) || !number(prog, 0, 127, p)) return bad("a kit needs a program number 0 to 127");
            // The name is the rest of the line, with leading blanks skipped by std::ws and
            // trailing ones trimmed, so "kit 0  Standard  " gives "Standard"; inner spaces stay.
            std::getline(words >> std::ws, name);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (name.empty() || name.size() > kMaxKitName) return bad("a kit needs a name of 1 to 40 characters");
            for (char c : name)
                if (c < 0x20 || c > 0x7E) return bad("a kit name holds printable characters only");
            // Checked before the push, so a second "kit 0" fails instead of leaving two kits that
            // find() could not tell apart.
            if (out.find(p)) return bad("kit " + prog + " comes twice");
            Kit k;
            k.program = static_cast<uint8_t>(p);
            k.name = name;
            out.kits.push_back(k);
            continue;
        }
        if (out.kits.empty()) return bad("a key before the first kit line");
        std::string record, vol, pan, extra;
        int key = 0, v = 0, p = 0;
        if (!number(first, kLowestKey, kHighestKey, key)) return bad("a drum key must be 12 to 107");
        if (!(words >> record >> vol >> pan) || (words >> extra))
            return bad("a key line is: key record volume panning");
        if (!plainrecord(record, DefaultRecord::Allowed))
            return bad("record '" + record + "' is not a file name of 1 to 8 letters and digits");
        if (!number(vol, 0, 64, v)) return bad("volume must be 0 to 64");
        if (!number(pan, 0, 255, p)) return bad("panning must be 0 to 255");
        Kit& kit = out.kits.back();
        // Comparing with the kit's last key is enough, since each earlier key passed the same
        // test: 36 then 36 fails, 36 then 38 passes.
        if (!kit.keys.empty() && kit.keys.back().key >= key) return bad("keys must rise within a kit");
        kit.keys.push_back(Key{static_cast<uint8_t>(key), record, static_cast<uint8_t>(v), static_cast<uint8_t>(p)});
    }
    if (n == 0) return bad("the file is empty");
    return "";
}

std::string format(const KitSet& set) {
    std::string s = std::string(kKitHeader) + "\r\n# key record volume panning\r\n";
    for (const Kit& k : set.kits) {
        s += "kit " + std::to_string(k.program) + " " + k.name + "\r\n";
        for (const Key& key : k.keys)
            s += std::to_string(key.key) + " " + key.record + " " + std::to_string(key.volume) + " " +
                 std::to_string(key.pan) + "\r\n";
    }
    return s;
}

// Only a failed fopen returns false; once the file opens, parse errors come back through why, with
// out empty. A missing trailing '/' is added, so "bank" and "bank/" name the same file.
bool load(const std::string& dir, KitSet& out, std::string& why) {
    out.kits.clear();
    why.clear();
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    FILE* f = std::fopen((path + kKitFile).c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    why = parse(text, out);
    return true;
}

uint32_t Sample::length() const { return bytes::Reader(header + xm::kSmpLength, 4).u32le(); }

// Frames are the byte length, halved for 16-bit data. The rate is 8363 Hz at note 49 with relnote
// 0 and doubles every 12 semitones, with finetune in 1/128 semitone (1536 per octave). Note 61
// thus plays at 16726 Hz, and an unlooped 8-bit sample of 16726 bytes lasts one second; a finetune
// of -13 is truncated toward zero to -8.
double Sample::seconds(int note) const {
    if (looped()) return std::numeric_limits<double>::infinity();
    const double frames = sixteenbit() ? length() / 2 : length();
    // FT2 and OpenMPT play finetunes in steps of 8.
    const int fine = finetune() / 8 * 8;
    const double rate = 8363.0 * std::pow(2.0, (note - 49 + relnote()) / 12.0 + fine / 1536.0);
    return frames / rate;
}

// The count is held to kXiCountBound before readheaders runs, so at most 128 headers are ever
// allocated. The loop test subtracts instead of adding, so a start near 2^32 cannot wrap: length
// 100, start 60 and loop 50 fails because 50 > 40.
std::string xisample(const std::vector<uint8_t>& xi, int note, Sample& out) {
    XiImage image(xi);
    if (image.fixedheld() < xi::kHeaderSize) return "shorter than an .XI header";
    if (!image.signature()) return "not an extended instrument file";
    const int n = image.count();
    if (n < 1 || n > kXiCountBound) return "holds " + std::to_string(n) + " samples";
    if (note < 1 || note > xi::kKeys) return "note out of range";
    const int which = image.keymap(note);
    if (which >= n) return "its keymap names a sample it does not hold";
    image.readheaders(static_cast<size_t>(n));
    if (image.headersheld() < static_cast<size_t>(n)) return "cut short in its sample headers";
    const size_t s = static_cast<size_t>(which);
    const uint32_t length = image.length(s);
    if (image.looped(s) && (image.loopstart(s) > length || image.looplength(s) > length - image.loopstart(s)))
        return "a loop past the end of its sample";
    if (image.sixteenbit(s) && (length & 1)) return "16-bit data of odd length";
    if (length == 0) return "an empty sample";
    // A declared length is a claim, never a size to allocate.
    const uint8_t* data = image.data(s);
    if (!data) return "cut short in its sample data";
    std::copy(image.header(s), image.header(s) + xm::kSampleHeader, out.header);
    out.data.assign(data, data + length);
    return "";
}

}  // namespace kits
}  // namespace bank
