// SoundFont 2 records: the RIFF tree, the sample data and the nine preset lists.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/riff.h"
#include "bankbuild/sf2.h"

namespace bankbuild::sf2 {

namespace {

using riff::Chunk;

// A list's walk stopped at chunk c, whose body runs past the list's end.
std::string overrun(const Chunk& c) {
    // Names the chunk at which riff::next reported an overrun; the same wording is used whether
    // the chunk sat inside a LIST or at the top level of the file.
    return std::string("the '") + c.id + "' chunk runs past the end of the file (truncated?)";
}

// Reads a fixed-width name field of n bytes (20 for every record here, so the 32-byte buffer has
// room). It keeps the bytes before the first NUL, or all n when there is none, then drops trailing
// spaces: a field holding Piano followed by NULs or by spaces both give Piano.
std::string text(bytes::Reader& r, size_t n) {
    char buf[32] = {};
    r.copy(buf, n);
    std::string s(buf, strnlen(buf, n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Fills out from one pdta list of fixed-size records. Each record is read from its own sub-reader
// of exactly size bytes, so a reader that consumes less, as readpreset does with 26 of 38 bytes,
// cannot shift the records after it. least counts the terminal record, so phdr, inst and shdr need
// at least two.
template <typename T>
std::string records(const Chunk* c, const char* id, size_t size, size_t least, std::vector<T>& out,
                    T (*read)(bytes::Reader&)) {
    if (!c) return std::string("the preset data has no '") + id + "' list";
    bytes::Reader r = c->body;
    // A body that is not a whole number of records is refused: a 10-byte pbag fails because 10 % 4
    // is 2, and a 38-byte phdr fails because it holds one record where two are needed.
    if (r.remaining() % size != 0 || r.remaining() / size < least)
        return std::string("the '") + id + "' list has a wrong size";
    // Cleared first, so parsing into a SoundFont that already holds lists replaces them rather
    // than appending to them.
    out.clear();
    while (r.remaining()) {
        bytes::Reader rec = r.sub(size);
        out.push_back(read(rec));
    }
    return "";
}

Preset readpreset(bytes::Reader& r) {
    Preset p;
    p.name = text(r, 20);
    p.program = r.u16le();
    p.bank = r.u16le();
    p.bag = r.u16le();
    return p;  // library, genre, morphology unused
}
Bag readbag(bytes::Reader& r) {
    Bag b;
    b.gen = r.u16le();
    b.mod = r.u16le();
    return b;
}
GenRecord readgen(bytes::Reader& r) {
    GenRecord g;
    g.oper = r.u16le();
    g.amount = r.u16le();
    return g;
}
Instrument readinst(bytes::Reader& r) {
    Instrument i;
    i.name = text(r, 20);
    i.bag = r.u16le();
    return i;
}
Sample readsample(bytes::Reader& r) {
    Sample s;
    s.name = text(r, 20);
    s.start = r.u32le();
    s.end = r.u32le();
    s.startloop = r.u32le();
    s.endloop = r.u32le();
    s.rate = r.u32le();
    s.pitch = r.u8();
    // The correction byte is reinterpreted as signed, so 0xFB gives -5 cents.
    s.correction = static_cast<int8_t>(r.u8());
    s.link = r.u16le();
    s.type = r.u16le();
    return s;
}

// Headers point at bags and bags at generators, each list in rising order and the
// last (terminal) record's index within the next list.
template <typename H>
bool ordered(const std::vector<H>& heads, size_t bags) {
    // Neighbouring headers may share a bag index (a header with no zones) but may not go
    // backwards, so each range [bag, next bag) is well formed.
    for (size_t i = 0; i + 1 < heads.size(); ++i)
        if (heads[i].bag > heads[i + 1].bag) return false;
    // The terminal header's bag must be an existing bag, strictly below the count, because
    // zonelist reads bags[b + 1] for a header's last zone, and that index is the terminal header's
    // bag. back() is safe because records demanded at least two headers.
    return heads.back().bag < bags;
}
bool ordered(const std::vector<Bag>& bags, size_t gens) {
    for (size_t i = 0; i + 1 < bags.size(); ++i)
        if (bags[i].gen > bags[i + 1].gen) return false;
    // A generator index may equal the count: zonelist reads gens[g] only for g below the next
    // bag's gen, so a terminal gen of gens.size() still keeps every read inside the list. The list
    // holds at least its terminal bag, so back() exists.
    return bags.back().gen <= gens;
}

}  // namespace

std::string load(const std::string& path, std::vector<uint8_t>& file) {
    // Without blocking: a FIFO must be refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st;
    std::string err;
    // A RIFF file holds at most 4 GiB after its 8-byte header.
    constexpr uint64_t kMaxRiff = 0xFFFFFFFFull + 8;
    // fstat works on the open descriptor, so the regular-file and size checks apply to the very
    // file that is then read.
    if (fstat(fd, &st) != 0)
        err = "cannot read " + path + ": " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        err = path + " is not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > kMaxRiff)
        err = path + " is larger than a SoundFont 2 file can be";
    if (err.empty()) {
        // Sized from fstat, then filled in a loop because read may return fewer bytes than asked;
        // a read interrupted by a signal (EINTR) is simply retried.
        file.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < file.size()) {
            const ssize_t n = ::read(fd, file.data() + got, file.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = "cannot read " + path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;  // shrunk while read: parsing finds it cut short
            got += static_cast<size_t>(n);
        }
        // Trimmed to what was actually read, so a file that shrank after fstat yields a shorter
        // vector. On a read error the partial bytes stay but err is set.
        file.resize(got);
    }
    ::close(fd);
    return err;
}

std::string parse(const std::vector<uint8_t>& file, SoundFont& sf) {
    // An empty vector is refused before any chunk is looked at.
    if (file.empty()) return "the file is empty";
    bytes::Reader top(file.data(), file.size());
    char form[5] = {};
    Chunk outer;
    const bool whole = riff::header(top, outer);
    if (std::strcmp(outer.id, "RIFF") != 0) return "not a RIFF file";
    // The declared RIFF size must fit in what follows the header. For example, a 1000-byte file
    // declaring 2000 reports that the chunk holds 2000 bytes and names what the file has left
    // after its header.
    if (!whole || outer.size > top.remaining())
        return "truncated: the RIFF chunk holds " + std::to_string(outer.size) + " bytes, the file " +
               std::to_string(top.remaining()) + " after its header";
    // Only the declared size is walked, so any bytes after the RIFF chunk are ignored.
    outer.body = top.sub(outer.size);
    if (!riff::form(outer.body, form) || std::strcmp(form, "sfbk") != 0)
        return std::string("not a SoundFont 2 file (RIFF type '") + form + "')";

    const Chunk* smpl = nullptr;
    Chunk pdta[9];
    // The order of these ids fixes the indexes list_ uses below: 0 phdr, 1 pbag, 3 pgen, 4 inst, 5
    // ibag, 7 igen, 8 shdr.
    const char* const pdtaids[9] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
    bool have[9] = {};
    Chunk sdtachunk;
    Chunk list;
    riff::Step step;
    while ((step = riff::next(outer.body, list)) == riff::Step::Chunk) {
        // Only LIST chunks are entered; any other top-level chunk is skipped.
        if (std::strcmp(list.id, "LIST") != 0) continue;
        char type[5] = {};
        if (!riff::form(list.body, type)) return "a LIST chunk is cut short";
        Chunk c;
        riff::Step inner;
        while ((inner = riff::next(list.body, c)) == riff::Step::Chunk) {
            // When a chunk repeats, the later one replaces the earlier, both for smpl and for the
            // pdta records; smpl counts only inside an sdta list.
            if (std::strcmp(type, "sdta") == 0 && std::strcmp(c.id, "smpl") == 0) {
                sdtachunk = c;
                smpl = &sdtachunk;
            } else if (std::strcmp(type, "pdta") == 0) {
                for (int i = 0; i < 9; ++i)
                    if (std::strcmp(c.id, pdtaids[i]) == 0) {
                        pdta[i] = c;
                        have[i] = true;
                    }
            }
        }
        // A chunk that overruns its LIST fails the whole parse, even in a list whose contents are
        // otherwise ignored.
        if (inner == riff::Step::Overrun) return overrun(c);
    }
    if (step == riff::Step::Overrun) return overrun(list);
    if (!smpl) return "the file has no sample data ('smpl')";
    {
        bytes::Reader r = smpl->body;
        // Samples are 16-bit little-endian; an odd trailing byte is dropped, so a 7-byte smpl
        // gives 3 samples.
        sf.smpl.resize(r.remaining() / 2);
        for (int16_t& s : sf.smpl) s = static_cast<int16_t>(r.u16le());
    }
    // A list that was not found becomes null, which records reports by name. The seven calls in
    // the braced list below all run before the loop body, so every list is read, and the first
    // failure in list order is the one returned.
    auto list_ = [&](int i) { return have[i] ? &pdta[i] : nullptr; };
    // Each list holds at least its terminal record; phdr, inst and shdr need one real one too.
    for (const std::string& e : {records<Preset>(list_(0), "phdr", 38, 2, sf.presets, readpreset),
                                 records<Bag>(list_(1), "pbag", 4, 1, sf.pbags, readbag),
                                 records<GenRecord>(list_(3), "pgen", 4, 1, sf.pgens, readgen),
                                 records<Instrument>(list_(4), "inst", 22, 2, sf.instruments, readinst),
                                 records<Bag>(list_(5), "ibag", 4, 1, sf.ibags, readbag),
                                 records<GenRecord>(list_(7), "igen", 4, 1, sf.igens, readgen),
                                 records<Sample>(list_(8), "shdr", 46, 2, sf.samples, readsample)})
        if (!e.empty()) return e;
    // Only the bag and generator ranges are checked here; the instrument and sample numbers that
    // generators name are checked by presetzones when a preset is opened.
    if (!ordered(sf.presets, sf.pbags.size()) || !ordered(sf.pbags, sf.pgens.size()))
        return "the preset zones point outside their lists";
    if (!ordered(sf.instruments, sf.ibags.size()) || !ordered(sf.ibags, sf.igens.size()))
        return "the instrument zones point outside their lists";
    // The terminal sample record is skipped. Loop points are not checked here, and start may still
    // equal end at this stage.
    for (size_t i = 0; i + 1 < sf.samples.size(); ++i) {
        const Sample& s = sf.samples[i];
        if (s.type & kRomSample) continue;  // lives in a synthesizer's ROM, not in this file
        // For example, with 1000 frames of sample data, a sample ending at 1000 passes and one
        // ending at 1001 fails.
        if (s.start > s.end || s.end > sf.smpl.size())
            return "sample '" + s.name + "' lies past the end of the sample data";
    }
    return "";
}

}  // namespace bankbuild::sf2
