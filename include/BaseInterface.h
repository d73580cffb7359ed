// Root of every interface exchanged between the host and its plug-in modules.
//
// Interfaces are pure abstract classes. The order of their virtual operations
// is the binary contract: operations are never reordered or inserted, and a
// shipped interface is extended only by deriving a new one. No STL types and
// no exceptions cross the boundary, in either direction: results are bool,
// integer codes or pointers that are null when there is nothing to give, and
// host objects handed to a plug-in (services, listeners) answer failures the
// same way instead of throwing.
#pragma once

#include <cstdint>

class IBaseInterface {
public:
    // 1: Ends the caller's use of the object. There is no reference count;
    //    what ending means depends on the class. The pointer may be dead
    //    afterwards: see each interface's ownership paragraph.
    virtual void Release() = 0;
    // 2: The object's last error code (0 when the class keeps none).
    virtual int32_t GetLastError() = 0;

protected:
    // Objects end through Release(), never through delete on an interface.
    ~IBaseInterface() = default;
};
