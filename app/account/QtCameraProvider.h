#pragma once

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/CameraProvider.h"

class QCamera;
class QMediaCaptureSession;
class QVideoSink;
class QVideoWidget;

namespace quorvel {

// The camera through Qt Multimedia: the default video input in a capture
// session whose frames reach the handler as grey images; the preview is a
// video widget that fills its place, cropping rather than leaving bars.
// Camera failures, at start or later, come with Qt's own description.
//
// A failure of a running capture reaches the error handler from the event
// loop, after the camera has finished telling of it, and a stopped camera is
// deleted from the event loop too: the handler may stop the capture, or the
// window go, while the camera is still inside its own signal. An error
// queued before stop() is not handed on.
class QtCameraProvider final : public CameraProvider {
public:
    // Makes the camera a capture starts with; by default one of the
    // machine's default video input. A camera made in error is not started.
    using CameraMaker = std::function<std::unique_ptr<QCamera>()>;

    explicit QtCameraProvider(CameraMaker makeCamera = {});
    ~QtCameraProvider() override;
    QtCameraProvider(const QtCameraProvider&) = delete;
    QtCameraProvider& operator=(const QtCameraProvider&) = delete;

    std::optional<CameraDevice> defaultDevice() override;
    std::optional<QString> start(FrameHandler frames, ErrorHandler errors) override;
    void stop() override;
    QWidget* previewWidget(QWidget* parent) override;

private:
    struct DeleteLater {
        void operator()(QObject* object) const;
    };

    QVideoSink* frameSink();

    CameraMaker makeCamera_;
    std::unique_ptr<QMediaCaptureSession> session_;
    // Where frames come from when no preview was asked for.
    std::unique_ptr<QVideoSink> ownSink_;
    QPointer<QVideoWidget> preview_;
    std::unique_ptr<QCamera, DeleteLater> camera_;
    // Lives as long as the running capture: its errors are handed on only
    // while it does.
    std::shared_ptr<bool> capture_;
    QMetaObject::Connection frames_;
};

}  // namespace quorvel
