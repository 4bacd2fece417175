// A compiled GNU gettext catalogue (.mo) held as a map from message id to
// translation. Qt-free: the bytes come from a file the user may have replaced,
// so every offset is checked before it is used.
#ifndef KIV_TMOCATALOGUE_H
#define KIV_TMOCATALOGUE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kiv {

class TMoCatalogue {
public:
    // Replaces the contents with the catalogue in bytes. On a malformed image
    // the catalogue is left empty and error (when given) says why.
    bool Parse(std::string_view bytes, std::string *error = nullptr);
    bool LoadFile(const std::string &path, std::string *error = nullptr);

    // The translation of msgid, or nullptr when the catalogue has none. A
    // plural entry is found by its singular id and gives its first form; an
    // entry with a context is found as "context\x04id".
    const std::string *Find(std::string_view msgid) const;

    std::size_t Size() const { return Messages.size(); }
    bool Empty() const { return Messages.empty(); }
    void Clear() { Messages.clear(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> Messages;
};

}  // namespace kiv

#endif
