#pragma once
// Routes the scan progress of an open (progressBegin, progressStep,
// progressEnd) into a window's gauge and status text while it lives.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include "base/services.h"

namespace qorva {

// The status bar's gauge, "MainGauge", that the route drives.
inline QProgressBar* makeGauge(QWidget* parent) {
    auto* gauge = new QProgressBar(parent);
    gauge->setObjectName(QStringLiteral("MainGauge"));
    gauge->setTextVisible(false);
    gauge->setMaximumWidth(220);
    return gauge;
}

class ProgressRoute : public ProgressSink {
public:
    ProgressRoute(QProgressBar* gauge, QLabel* status) : gauge_(gauge), status_(status), saved_(process().progress) {
        process().progress = this;
    }
    ~ProgressRoute() override { process().progress = saved_; }
    void begin(std::string_view text) override {
        gauge_->setRange(0, 100);
        gauge_->setValue(0);
        gauge_->setFormat(QStringLiteral("Scan... %p%"));
        gauge_->setTextVisible(true);
        status_->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    void step(std::string_view text, int percent) override {
        gauge_->setValue(percent);
        status_->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    void end() override {
        gauge_->setRange(0, 100);
        gauge_->setValue(0);
        gauge_->setFormat(QString());
        gauge_->setTextVisible(false);
        status_->clear();
    }

private:
    QProgressBar* gauge_;
    QLabel* status_;
    ProgressSink* saved_;
};

}  // namespace qorva
