#pragma once

// The studio's encoders for tests: libvorbis and libvpx used directly, each
// coded Vorbis packet wrapped in a 32-byte packet record and a 32-byte audio
// packet header written from the wire tables. Shares no code with the
// program's codec classes.

#include "tests/net/ReceiveSideSupport.h"

#include <vorbis/codec.h>

#include <vector>

namespace receivetest {

class FakeVorbisStudio
{
public:
    FakeVorbisStudio(double rate, int channels, long bitrate);
    ~FakeVorbisStudio();
    FakeVorbisStudio(const FakeVorbisStudio &) = delete;
    FakeVorbisStudio &operator=(const FakeVorbisStudio &) = delete;

    // The three header packets (header index 1, 2, 3).
    std::vector<Bytes> headerPackets(const AudioFields &base);
    // Encodes planar audio; every coded packet becomes one audio packet with
    // the base's anchor and flags and its previous granule position.
    std::vector<Bytes> encode(const std::vector<std::vector<float>> &pcm, const AudioFields &base);
    // Ends the stream and returns the last packets.
    std::vector<Bytes> finish(const AudioFields &base);

    // A packet record: bytes, b_o_s, e_o_s, 0, granulepos, packetno, packet.
    static Bytes record(const ogg_packet &packet);

private:
    std::vector<Bytes> drain(const AudioFields &base);

    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    int m_channels;
    qint64 m_lastGranule = 0;
};

// `count` coded VP8 frames of a width x height grey ramp (the first a key
// frame).
std::vector<Bytes> encodeVp8Frames(int count, int width, int height);

} // namespace receivetest
