// Unit crvtypes: the layer of the component family between the base and the components.
#pragma once

#include "component/crvcore/crvcore.h"

namespace crv {

class TcrvTypesCore : public crvcore::TcrvCore {
  public:
    using crvcore::TcrvCore::TcrvCore;
};

}  // namespace crv
