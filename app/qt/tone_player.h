// Tones as a generated sine on the default audio output. Without an audio
// output nothing sounds; the caller still waits the tone's duration.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class QAudioSink;
class QBuffer;

class TonePlayer : public QObject {
    Q_OBJECT
public:
    explicit TonePlayer(QObject* parent = nullptr);
    ~TonePlayer() override;

    // Starts the tone and returns at once; a tone still sounding is cut.
    void Start(uint32_t frequencyHz, uint32_t durationMs);
    void StopTone();

private:
    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<QBuffer> samples_;
};

// 16-bit signed mono samples of a sine at sampleRate.
QByteArray SineSamples(uint32_t frequencyHz, uint32_t durationMs, int sampleRate);
