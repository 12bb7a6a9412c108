// Loads any text as a node document, with a context that makes a node for
// every class name, in both tag modes.
#include "foundation/RzNode.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {
class AnyNode : public RzNode
{
public:
    explicit AnyNode(const QString &cls) : RzNode(cls) {}
    RzNode *createChild(const QDomElement &, const QString &className) override { return new AnyNode(className); }
};

void quiet(const QString &, const QString &) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "NodeXmlFuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    RzNode::setWarningHook(&quiet);

    const bool classNameTags = size > 0 && (data[0] & 1);
    RzNode::setClassNameTags(classNameTags);
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    AnyNode context(QStringLiteral("Context"));
    if (RzNode *node = RzNode::createFromData(bytes, &context, QString(), true)) {
        node->toXml();
        node->clearChildren();
        node->release();
    }
    RzNode::setClassNameTags(false);
    return 0;
}
