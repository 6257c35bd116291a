// Rows in time for the General MIDI pass: tempo without drift, and each MIDI tick's row and tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/xmlayout.h"
#include "midi/score.h"
#include "xm/module.h"

namespace gm {

constexpr uint32_t kMaxRows = uint32_t(xm::kMaxPatterns) * xm::kMaxPatternRows;
constexpr int kMaxDelay = 15;  // EDx and its four-bit tick

// The rows up to tick at rpq rows per quarter note, a row begun counted whole.
uint32_t rowsfor(uint32_t tick, int rpq, uint16_t division);

// The ticks a row that a tempo at rpq rows per quarter note plays at: the most that
// keep its BPM in range, at most 16. Returns "" or why no speed plays the tempo.
std::string speedfor(uint32_t tempo, int rpq, int& speed);

// Speed and BPM for every row of a song of rows rows, so that the module's clock stays
// within a tenth of an XM tick of the MIDI file's at every row start. Returns "" or why the
// tempo map cannot be played at rpq rows per quarter note.
std::string timing(const midi::TempoMap& map, int rpq, uint32_t rows, std::vector<xm::RowTime>& out);

// The XM row and tick of tick t at rpq rows per quarter note.
xm::Pos position(const midi::TempoMap& map, const std::vector<xm::RowTime>& rowtimes, int rpq, double tick);

// The MIDI tick at the middle of a row.
double rowmiddle(uint32_t row, uint16_t division, int rpq);

}  // namespace gm
