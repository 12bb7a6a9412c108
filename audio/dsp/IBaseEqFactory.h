#pragma once

class RzBaseEq;

// Makes the filters of a multi-band equaliser; the caller owns the result,
// which may be null when no filter can be made.
class IBaseEqFactory
{
public:
    virtual ~IBaseEqFactory() = default;
    virtual RzBaseEq *createEq() = 0;
};
