#pragma once

// The scope that the entry function keeps open from just after resource
// registration to its return. Nothing on this platform collects
// autoreleased objects, so it holds nothing.
struct RzPoolScope
{
    RzPoolScope() {}
    ~RzPoolScope() {}
    RzPoolScope(const RzPoolScope &) = delete;
    RzPoolScope &operator=(const RzPoolScope &) = delete;
};
