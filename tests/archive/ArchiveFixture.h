// Shared set-up of the archive tests: a program folder with disk E mapped to a temporary
// folder, a fixed clock, and helpers that write recordings and patch files on disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "common/TestHelpers.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "channels/FrameKinds.h"
#include "platform/os/DriveTable.h"

// Gives each test its own disk E and a clock starting at noon on 1 May 2024, then lets it build
// data files through the streams and inspect or damage them underneath. Real turns a file number
// into the mapped path, which the raw byte and head helpers open directly. CreateDataFile or a
// stream has to make a file before those helpers can reach it, and Record fills an open stream
// with predictable frames.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fNow = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
        SetClockSource(std::make_shared<TManualClock>(fNow));
        // Clears mappings left by earlier code before E is set, as the drive table is shared by
        // the whole process.
        os::ResetDriveTable();
        std::filesystem::create_directories(fFolder.Path() + "E/TervolanixDB");
        os::SetDriveFolder('E', fFolder.Path() + "E");
    }
    // The clock source and the drive table outlive the fixture, so both are reset before the
    // temporary folder goes away.
    void TearDown() override {
        os::ResetDriveTable();
        SetClockSource(nullptr);
    }

    std::string Real(uint32_t number) const {
        return os::MapDrivePath(archive::ArchiveFileName('E', number));
    }

    // Raw access that bypasses the streams (a "crash" or damage on disk).
    std::vector<uint8_t> ReadBytes(uint32_t number, int64_t off, size_t n) const {
        // Starts zero-filled and EXPECT does not stop the function, so after a failed or short
        // read the caller still gets n bytes, with zeros where nothing was read.
        std::vector<uint8_t> b(n);
        int fd = ::open(Real(number).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, b.data(), n, off), static_cast<ssize_t>(n));
        ::close(fd);
        return b;
    }
    void WriteBytes(uint32_t number, int64_t off, const std::vector<uint8_t>& b) const {
        // Opened without create or truncate: the file must exist, and bytes outside the written
        // range stay as they were. A failed ASSERT leaves only this helper, and the calling test
        // goes on.
        int fd = ::open(Real(number).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off), static_cast<ssize_t>(b.size()));
        ::close(fd);
    }
    archive::TDataFileHead ReadHeadRaw(uint32_t number) const {
        archive::TDataFileHead h;
        auto b = ReadBytes(number, 0, archive::DATA_HEAD_SIZE);
        archive::UnpackDataFileHead(b, h);
        return h;
    }
    // Replaces the whole head, so to change one field start from ReadHeadRaw, alter it and write
    // it back.
    void WriteHeadRaw(uint32_t number, const archive::TDataFileHead& h) const {
        std::vector<uint8_t> b(archive::DATA_HEAD_SIZE);
        archive::PackDataFileHead(h, b);
        WriteBytes(number, 0, b);
    }
    void CreateDataFile(uint32_t number) const {
        auto f = TDataFileStream::Open('E', number, TDataFileMode::Create, false);
        ASSERT_NE(f, nullptr);
    }

    // Counts from the fixed start: T(90) is 12:01:30.
    rtl::TDateTime T(int seconds) const { return rtl::IncSecond(fNow, seconds); }

    // Appends groups of sequences of frames; frame payloads are filled with their index.
    void Record(TDataFileStream& f, int groups, int seqs, int frames, int payload, int t0,
                uint16_t mode = RECMODE_CONTINUOUS) const {
        std::vector<uint8_t> data(static_cast<size_t>(payload));
        // Runs on across sequences and groups, one second per frame. With 2 groups of 3 sequences
        // of 4 frames and t0 = 0, the first group holds T(0) to T(11) and the second T(12) to
        // T(23).
        int t = t0;
        for (int g = 0; g < groups; ++g) {
            ASSERT_TRUE(f.BeginGroup(mode));
            for (int s = 0; s < seqs; ++s) {
                ASSERT_TRUE(f.BeginSequence(archive::SEQUENCE_TYPE_GOP));
                for (int k = 0; k < frames; ++k) {
                    archive::TDataFrameHead h;
                    // Each sequence opens with its key frame, and the rest are pictures.
                    h.Type = k == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE;
                    h.Size = payload;
                    h.Time = T(t++);
                    // The fill restarts with every sequence, so key frames hold zeros, and it
                    // wraps after 255.
                    data.assign(data.size(), static_cast<uint8_t>(k));
                    ASSERT_TRUE(f.AppendFrame(h, data.data()));
                }
                ASSERT_TRUE(f.EndSequence());
            }
            ASSERT_TRUE(f.EndGroup());
        }
    }

    TTempProgramFolder fFolder;
    rtl::TDateTime fNow = 0;
};
