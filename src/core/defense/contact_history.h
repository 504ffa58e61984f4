// The remote addresses one process contacted lately, for the fan-out rule: its newest
// contacts, each with its time. The count of distinct addresses runs on every socket
// of every poll, so each address is kept once and the contacts refer to it by slot:
// counting compares slot numbers, and the text of an address is compared only when
// it is added.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varto {

template <std::size_t Capacity>
class ContactHistory {
public:
    // Adds a contact with `address` at `now`, dropping the oldest when Capacity are
    // kept, and counts the distinct addresses of the contacts less than `window`
    // seconds before `now` (the new one among them).
    std::size_t add_and_count(const std::string& address, double now, double window) {
        if (contacts_.size() == Capacity) {
            --addresses_[contacts_[oldest_].slot].uses;
            contacts_[oldest_] = Contact{now, slot_of(address)};
            oldest_ = (oldest_ + 1) % Capacity;
        } else {
            contacts_.push_back(Contact{now, slot_of(address)});
        }
        std::bitset<Capacity> seen;
        for (const Contact& contact : contacts_) {
            if (now - contact.time < window) seen.set(contact.slot);
        }
        return seen.count();
    }

    bool empty() const { return contacts_.empty(); }
    // Only for a history that is not empty.
    double newest_time() const { return contacts_[(oldest_ + contacts_.size() - 1) % contacts_.size()].time; }

private:
    struct Contact {
        double time;
        std::uint32_t slot;
    };
    struct Address {
        std::string text;
        std::size_t hash = 0;
        std::size_t uses = 0;  // contacts naming it; a slot with none is free
    };

    // The slot of `address`, taken up by one more contact. At most Capacity slots are
    // ever in use: the oldest contact has let go of its slot before a new one is sought.
    std::uint32_t slot_of(const std::string& address) {
        const std::size_t hash = std::hash<std::string>{}(address);
        std::size_t free = addresses_.size();
        for (std::size_t i = 0; i < addresses_.size(); ++i) {
            Address& slot = addresses_[i];
            if (slot.uses == 0) {
                if (free == addresses_.size()) free = i;
            } else if (slot.hash == hash && slot.text == address) {
                ++slot.uses;
                return static_cast<std::uint32_t>(i);
            }
        }
        if (free == addresses_.size()) addresses_.emplace_back();
        Address& slot = addresses_[free];
        slot.text = address;
        slot.hash = hash;
        slot.uses = 1;
        return static_cast<std::uint32_t>(free);
    }

    std::vector<Contact> contacts_;  // a ring once full: contacts_[oldest_] is the oldest
    std::size_t oldest_ = 0;
    std::vector<Address> addresses_;
};

}  // namespace varto
