// Results that a screen reader reads out by itself when they appear or
// change: an export's outcome, a batch's summary, a section's size.
//
// Qt's accessibility bridge on Linux drops alert events, and readers speak
// a name change only for the object that has the focus. What they do read
// out unasked is an object of the notification role coming on screen: its
// role, then the labels inside it. markAsNotification gives an area that
// holds a result's labels that role, with the whole message as its
// accessible name.
//
// announce() sets the message. Call it before the area is shown: Qt tells
// the bridge itself when the area comes on screen. While the area is on
// screen already, a new message is told as the area being shown anew, once
// it has stayed the same for a moment (a plane moved step by step is read
// where it stops, not at every step).
#pragma once

#include <QString>

class QWidget;

namespace quenlo::app {

void markAsNotification(QWidget* area);
void announce(QWidget* area, const QString& message);

// The message of an area marked as a notification; empty for any other.
QString notificationMessage(const QWidget* area);

}  // namespace quenlo::app
