/*
 * Plays short sine tones through Qt's default audio output. The whole tone is computed into memory
 * first, and the sink then pulls the bytes from a buffer while the caller carries on. Sink and
 * buffer are members because playback goes on after the start returns.
 */
#include "app/qt/tone_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int kSampleRate = 48000;
// Three quarters of full scale: loud enough, no clipping.
constexpr double kAmplitude = 0.75 * 32767;
// Fade in and out over 5 ms so the tone starts and ends without a click.
constexpr int kFadeSamples = kSampleRate / 200;

}  // namespace

QByteArray SineSamples(uint32_t frequencyHz, uint32_t durationMs, int sampleRate) {
    // 700 ms at 48000 Hz give 33600 samples, so 67200 bytes.
    const qsizetype count = static_cast<qsizetype>(sampleRate) * durationMs / 1000;
    QByteArray bytes(count * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        // Distance in samples to the nearer end: at 0 the sample is silent, at 120 of 240 it has
        // half its amplitude, from 240 on the full one.
        const qsizetype edge = std::min(i, count - 1 - i);
        const double fade = edge < kFadeSamples ? double(edge) / kFadeSamples : 1.0;
        const double phase = 2 * std::numbers::pi * frequencyHz * double(i) / sampleRate;
        const auto sample = static_cast<int16_t>(std::lround(kAmplitude * fade * std::sin(phase)));
        std::memcpy(bytes.data() + i * 2, &sample, 2);
    }
    return bytes;
}

TonePlayer::TonePlayer(QObject* parent) : QObject(parent) {}

TonePlayer::~TonePlayer() { StopTone(); }

void TonePlayer::StopTone() {
    // The sink goes before the buffer, since it reads from it while it plays.
    if (sink_) sink_->stop();
    sink_.reset();
    samples_.reset();
}

void TonePlayer::Start(uint32_t frequencyHz, uint32_t durationMs) {
    StopTone();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return;
    samples_ = std::make_unique<QBuffer>();
    samples_->setData(SineSamples(frequencyHz, durationMs, kSampleRate));
    samples_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->start(samples_.get());
}
