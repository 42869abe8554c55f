#pragma once

// A step's record as its file holds it: the length of the record, the record (`StepJournal::encode`) and
// a checksum over both, written in one write over the start of a record file and cleared by zeroing the
// length. A record is acted on only when every byte is the one written: a write a kill or a power cut left
// half done, also one over an older record, fails its checksum and is dropped.

#include "VoradezEdad/Platform/StepJournal.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vz::StepJournal {

// Bounds a settler's read: a record holds two paths and two names.
inline constexpr std::size_t maxRecordBytes = 1 << 20;

// Replaces `out` with the bytes a record file starts with for `step`.
void frameInto(std::string& out, const Step& step);

// The length word an open record file starts with: 0 for a file that holds no record; absent when it
// cannot be read.
std::optional<std::uint32_t> recordLength(int fd);

// The record in an open file, bounded: absent when the file holds none (`damaged` false) or when what it
// holds is not a whole record of ours (`damaged` true).
std::optional<Step> readRecord(int fd, bool& damaged);

} // namespace vz::StepJournal
