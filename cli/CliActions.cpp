/*
 * Picks the translator for kivnet-cli's texts from the environment's language and a message
 * catalogue beside the program, and sends audit entries to one trail. The trail is made on the
 * first write and kept in a function-local static. Its destructor runs at exit: it flushes the
 * queued entries within a time bound and reports one failure on standard error, through the same
 * translator.
 */
#include "CliActions.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AuditTrail.h"
#include "LinkSettings.h"
#include "TMoCatalogue.h"

namespace kiv {

namespace {

std::string LanguageOfEnvironment()
{
    // LC_ALL wins over LC_MESSAGES and LANG, and an empty value counts as unset: with LC_ALL=""
    // and LANG="it_IT.UTF-8", the result is "it_IT.UTF-8".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v)
            return v;
    return {};
}

std::string AccountName()
{
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    // An account without a password entry is named by its number, such as "uid 1000".
    return "uid " + std::to_string(geteuid());
}

// Writes what is queued when kivnet-cli ends, and tells a failure once.
class TCliAuditTrail {
public:
    ~TCliAuditTrail()
    {
        if (!Trail)
            return;
        Trail->Flush(TAuditTrail::FlushOnCloseMs);
        if (const auto failure = Trail->TakeFailure())
            std::fprintf(stderr, "kivnet-cli: %s\n",
                         FillArgs(CliTranslator()(MsgAuditFailed), {failure->Path, failure->Reason}).c_str());
    }
    TAuditTrail& Get()
    {
        // The trail is made only on the first append, so a run that writes nothing leaves the
        // destructor with nothing to do.
        if (!Trail)
            Trail = std::make_unique<TAuditTrail>();
        return *Trail;
    }

private:
    std::unique_ptr<TAuditTrail> Trail;
};

TCliAuditTrail& CliTrail()
{
    static TCliAuditTrail trail;
    return trail;
}

}  // namespace

TTranslate MakeCliTranslator(const std::string& language, const std::string& localeFolder)
{
    // A code starting with "it" keeps the Italian source texts, and so does a catalogue that fails
    // to load.
    if (language.rfind("it", 0) == 0)
        return NoTranslation;
    auto catalogue = std::make_shared<TMoCatalogue>();
    if (!catalogue->LoadFile(localeFolder + "/en/LC_MESSAGES/default.mo"))
        return NoTranslation;
    return [catalogue](const char* text) {
        const std::string* found = catalogue->Find(text);
        // A missing or empty translation falls back to the source text.
        return found && !found->empty() ? *found : std::string(text);
    };
}

const TTranslate& CliTranslator()
{
    static const TTranslate tr = MakeCliTranslator(LanguageOfEnvironment(), ModuleFolder() + "/locale");
    return tr;
}

void AuditWrite(const TSerialNumber& controller, const char* action, bool ok, std::vector<std::string> details)
{
    TAuditEntry entry;
    entry.User = AccountName();
    entry.Controller = FormatSerialNumber(controller);
    entry.Action = action;
    entry.Result = ok ? AuditOk : AuditFailed;
    entry.Details = std::move(details);
    CliTrail().Get().Append(std::move(entry));
}

}  // namespace kiv
