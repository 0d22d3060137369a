#pragma once

class TellwickIO;
struct TellwickIOMessage;

// Told about the support window; both callbacks are optional. Main thread.
class TellwickIODelegate
{
public:
    virtual ~TellwickIODelegate() = default;
    // Before the window of a presentWindow() call appears, inside that call.
    virtual void tellwickWillPresentWindow(TellwickIO &) { }
    // After a message was sent (stored in the outbox), with the metadata it carried.
    virtual void tellwickDidSendMessage(TellwickIO &, const TellwickIOMessage &) { }
};
