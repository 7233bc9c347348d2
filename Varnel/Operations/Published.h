#pragma once

#include "Operations/Property.h"
#include "Operations/ThreadRules.h"

#include <utility>

// Whoever announces the changes of its published properties.
class PropertyOwner {
public:
    virtual void announce(Property property) = 0;

protected:
    ~PropertyOwner() = default;
};

// A property the screens observe. Every write happens on the main thread and is announced,
// also when the value is unchanged.
template <class T> class Published {
public:
    Published(PropertyOwner& owner, Property id, T initial = T{})
        : m_owner(owner)
        , m_id(id)
        , m_value(std::move(initial))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_value; }
    Property id() const { return m_id; }

    void set(T value)
    {
        assertOnMainThread();
        m_value = std::move(value);
        m_owner.announce(m_id);
    }

    // Changes the value in place, then announces it.
    template <class Change> void modify(Change&& change)
    {
        assertOnMainThread();
        change(m_value);
        m_owner.announce(m_id);
    }

private:
    PropertyOwner& m_owner;
    const Property m_id;
    T m_value;
};
