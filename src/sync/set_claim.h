#pragma once
#include <QSet>

namespace murvel {

// Marks a key as taken in a set for as long as the claim lives; not held when another claim has
// the key already. Serialises work per key across coroutines (one exchange per peer, one
// application per origin entry).
template<typename Key>
class SetClaim
{
public:
    SetClaim(QSet<Key> &taken, Key key)
        : m_taken(taken)
        , m_key(std::move(key))
        , m_held(!taken.contains(m_key))
    {
        if (m_held)
            m_taken.insert(m_key);
    }
    ~SetClaim()
    {
        if (m_held)
            m_taken.remove(m_key);
    }
    SetClaim(const SetClaim &) = delete;
    SetClaim &operator=(const SetClaim &) = delete;
    bool held() const { return m_held; }

private:
    QSet<Key> &m_taken;
    Key m_key;
    bool m_held;
};

} // namespace murvel
