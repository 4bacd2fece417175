// The wait notice: its caption set to a text, shown without being modal and
// painted at once, over the windows while a long operation runs.
#ifndef KIV_WAITNOTICE_H
#define KIV_WAITNOTICE_H

#include <QString>

namespace kiv {

class TWaitPleaseFrm;

void ShowWaitNotice(TWaitPleaseFrm& notice, const QString& text);
void HideWaitNotice(TWaitPleaseFrm& notice);

// Shows the notice for the lifetime of the object.
class TWaitNotice {
public:
    TWaitNotice(TWaitPleaseFrm& notice, const QString& text) : Notice(notice) { ShowWaitNotice(notice, text); }
    ~TWaitNotice() { HideWaitNotice(Notice); }
    TWaitNotice(const TWaitNotice&) = delete;
    TWaitNotice& operator=(const TWaitNotice&) = delete;

private:
    TWaitPleaseFrm& Notice;
};

}  // namespace kiv

#endif
