// The object model's own logic, on the scripted fake: references, holders, result and
// VARIANT mapping, objects handed back, and text crossing to the platform.
#include "XmlTestSupport.h"

#include <functional>
#include <thread>
#include <vector>

using namespace vmoXML;

namespace {

// Adds nothing to XmlTest but a name for the group. The holders are locals of the test bodies, so
// they let go of their objects before TearDown counts what is left alive.
class ObjectModel : public XmlTest {};

TEST_F(ObjectModel, LastReleaseDestroysTheObjectAndGivesBackExactlyOnePlatformReference)
{
    FakeRef fake;
    EXPECT_EQ(1, fake->refs());
    // wrapNode gives back a raw pointer that carries one reference for the caller, and the new
    // object takes one on the platform node: 1 becomes 2.
    xmlNode* node = detail::wrapNode(fake->node());
    EXPECT_EQ(2, fake->refs());
    EXPECT_EQ(1, detail::liveObjectCount());

    // The object's count goes 1, 2, 1 here, so it must survive. The next release takes it to 0,
    // which destroys it and brings the fake back from 2 to 1.
    node->addRef();
    node->release();
    EXPECT_EQ(1, detail::liveObjectCount()) << "one reference is still held";
    node->release();
    EXPECT_EQ(0, detail::liveObjectCount());
    EXPECT_EQ(1, fake->refs());
}

TEST_F(ObjectModel, ObjectsOverOnePlatformNodeLiveIndependently)
{
    FakeRef fake;
    fake->on("get_nodeName").hr = S_OK;
    fake->on("get_nodeName").withText(L"entry");
    qi_ptr<xmlNode> first = fakeNode(fake.get());
    qi_ptr<xmlNode> second = fakeNode(fake.get());
    EXPECT_NE(first.get(), second.get());
    // Three references: the creator's and one for each wrapper. Wrapping the same node twice gives
    // two objects rather than a shared one, so dropping the first must leave the second usable.
    EXPECT_EQ(3, fake->refs());
    first.reset();
    EXPECT_EQ(2, fake->refs());
    EXPECT_EQ(L"entry", str(second->nodeName()));
}

// The reference from wrapNode is held throughout, so 4 threads with 20000 balanced pairs each may
// never bring the count to 0. A lost update would show as an object destroyed too early or one
// that outlives the last release.
TEST_F(ObjectModel, CountStaysExactUnderConcurrentAddRefAndRelease)
{
    FakeRef fake;
    xmlNode* node = detail::wrapNode(fake->node());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([node] {
            for (int i = 0; i < 20000; ++i) {
                node->addRef();
                node->release();
            }
        });
    // The threads use the raw pointer without owning it, so they have to end before the last
    // reference is released below.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1, detail::liveObjectCount());
    node->release();
    EXPECT_EQ(0, detail::liveObjectCount());
}

TEST_F(ObjectModel, HolderCopiesAssignsAndConverts)
{
    // Only the element interface is offered beyond the basic ones. That lets the element
    // conversion below succeed and makes the text, character data and list conversions fail.
    FakeRef fake({&IID_IXMLDOMElement});
    qi_ptr<xmlNode> a = fakeNode(fake.get());
    xmlNode* object = a.get();
    {
        // Copying and assigning share the one object and only count references, so three holders
        // still mean one live object. Leaving the block drops the references of b and c, and a
        // keeps the object alive.
        qi_ptr<xmlNode> b(a);
        EXPECT_EQ(object, b.get());
        qi_ptr<xmlNode> c;
        c = b;
        c = c;  // self-assignment keeps the object
        EXPECT_EQ(object, c.get());
        EXPECT_EQ(1, detail::liveObjectCount());
    }
    // Conversion asks queryAs: a new element object over the same platform node.
    qi_ptr<xmlElement> element(a);
    ASSERT_FALSE(element.isEmpty());
    // Cast to the common base so that two holders of different types can be compared by address.
    EXPECT_NE(static_cast<xmlNode*>(element.get()), object);
    EXPECT_EQ(2, detail::liveObjectCount());

    // Refused conversions leave the holder empty and the source untouched.
    qi_ptr<xmlText> text(a);
    qi_ptr<xmlCharacterData> data(element);
    qi_ptr<xmlNodeList> list(a);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(data.isEmpty());
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(object, a.get());
    // Both wrappers have to go before the fake is back at its creator's reference. The refused
    // holders are empty and add nothing to the count.
    a.reset();
    element.reset();
    EXPECT_EQ(1, fake->refs());
}

TEST_F(ObjectModel, PlatformResultsMapToStatus)
{
    struct Case { HRESULT hr; xmlResult expected; };
    // S_OK, S_FALSE and E_INVALIDARG have a status of their own, and the other codes end as
    // xmlFailed. The codes 2 and 0x7FFF are not negative, so SUCCEEDED would accept them; they
    // show that the mapping can't rest on the sign alone.
    const Case cases[] = {
        {S_OK, xmlOk},          {S_FALSE, xmlFalse},         {E_INVALIDARG, xmlInvalidArg},
        {E_FAIL, xmlFailed},    {E_OUTOFMEMORY, xmlFailed},  {E_NOTIMPL, xmlFailed},
        {static_cast<HRESULT>(2), xmlFailed},                {static_cast<HRESULT>(0x7FFF), xmlFailed},
    };
    FakeRef fake;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hr 0x" << std::hex << c.hr);
        fake->on("get_nodeName").hr = c.hr;
        fake->on("get_nodeName").withText(L"name");
        // Made anew for each case, so that "before" proves the output was left alone. S_FALSE is
        // included: the fake is scripted with a text there too, but it must not reach the caller.
        vmo::VMOString out(L"before");
        EXPECT_EQ(c.expected, node->nodeName(out));
        EXPECT_EQ(c.hr == S_OK ? L"name" : L"before", str(out));

        // A setter has no output to check, but its status has to follow the same mapping.
        fake->on("put_text").hr = c.hr;
        EXPECT_EQ(c.expected, node->setText(L"x"));
    }
}

TEST_F(ObjectModel, ValueFormsGiveEmptyResultsOnFailure)
{
    FakeRef fake({&IID_IXMLDOMText});
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    qi_ptr<xmlText> text = fakeText(fake.get());

    // A failing call, and a success that carries a null text: both read as "", never null.
    fake->on("get_nodeName").hr = E_FAIL;
    vmo::VMOString name = node->nodeName();
    ASSERT_NE(nullptr, name.GetWide());
    EXPECT_EQ(0, name.GetLength());
    fake->on("get_nodeName").hr = S_OK;
    ASSERT_NE(nullptr, node->nodeName().GetWide());

    fake->on("get_firstChild").hr = S_FALSE;
    EXPECT_TRUE(node->firstChild().isEmpty());

    // The fake's number is still its default 0 here, so this check alone can't tell a cleared
    // result from one copied from the platform. The 7 further down does.
    fake->on("get_length").hr = E_FAIL;
    EXPECT_EQ(0, text->length());
    // Whatever the platform wrote before failing is what the value form returns.
    fake->on("get_length").withNumber(7);
    EXPECT_EQ(7, text->length());
}

TEST_F(ObjectModel, VariantResultsAcceptOnlyTheirTypes)
{
    // The number 99 is preset before each integer read, so finding it again proves that a refused
    // type wrote nothing. Types are matched exactly and not converted: VT_UI4 with 4 would fit a
    // long, yet it is refused.
    struct Case { VARTYPE vt; long number; xmlResult asInt; long intValue; xmlResult asText; };
    const Case cases[] = {
        {VT_I4, -5, xmlOk, -5, xmlInvalidArg},
        {VT_I2, -2, xmlOk, -2, xmlInvalidArg},       // sign-extended
        {VT_UI1, 200, xmlOk, 200, xmlInvalidArg},    // zero-extended
        {VT_BSTR, 0, xmlInvalidArg, 99, xmlOk},
        {VT_NULL, 0, xmlInvalidArg, 99, xmlInvalidArg},
        {VT_BOOL, 0, xmlInvalidArg, 99, xmlInvalidArg},
        {VT_UI4, 4, xmlInvalidArg, 99, xmlInvalidArg},
    };
    // The attribute and entity holders below are made by converting the node, which asks the
    // platform object for these interfaces. Without them in the list, both holders would be empty.
    FakeRef fake({&IID_IXMLDOMElement, &IID_IXMLDOMAttribute, &IID_IXMLDOMEntity});
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    qi_ptr<xmlAttribute> attribute(node);
    qi_ptr<xmlEntity> entity(node);
    ASSERT_FALSE(attribute.isEmpty());
    ASSERT_FALSE(entity.isEmpty());

    const char* textMethods[] = {"get_nodeValue", "get_nodeTypedValue", "get_dataType", "getAttribute",
                                 "get_value", "get_publicId", "get_systemId"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt " << c.vt);
        for (const char* m : {"get_nodeValue", "get_nodeTypedValue"}) {
            fake->on(m).hr = S_OK;
            // Number and text are both scripted, and the type decides which one the VARIANT
            // carries: VT_I4 brings -5, VT_BSTR brings "text".
            fake->on(m).withVariant(c.vt, c.number).withText(L"text");
        }
        long number = 99;
        EXPECT_EQ(c.asInt, node->nodeValue(&number));
        EXPECT_EQ(c.intValue, number);
        number = 99;
        EXPECT_EQ(c.asInt, node->nodeTypedValue(&number));
        EXPECT_EQ(c.intValue, number);

        for (const char* m : textMethods) {
            fake->on(m).hr = S_OK;
            fake->on(m).withVariant(c.vt, c.number).withText(L"text");
        }
        // The output is set back to "before" ahead of each read that follows. Otherwise, in the
        // VT_BSTR case, "text" left from one read would hide that the next one wrote nothing.
        const wchar_t* expectedText = c.asText == xmlOk ? L"text" : L"before";
        vmo::VMOString out(L"before");
        EXPECT_EQ(c.asText, node->nodeValue(out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, node->nodeTypedValue(out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, node->dataType(out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, element->getAttribute(L"a", out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, attribute->value(out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, entity->publicId(out));
        EXPECT_EQ(expectedText, str(out));
        out = L"before";
        EXPECT_EQ(c.asText, entity->systemId(out));
        EXPECT_EQ(expectedText, str(out));
        // Value forms: the text, or "" for any other type.
        EXPECT_EQ(c.asText == xmlOk ? L"text" : L"", str(entity->systemId()));
        EXPECT_EQ(c.asText == xmlOk ? L"text" : L"", str(node->dataType()));
    }
}

TEST_F(ObjectModel, ObjectsHandedBackAreWrappedOnlyOnSuccessWithAnObject)
{
    FakeRef fake({&IID_IXMLDOMElement, &IID_IXMLDOMNodeList, &IID_IXMLDOMDocument});
    // A separate fake for the object handed back, so its count shows the references on the result
    // alone, apart from those the wrappers above hold on the first fake.
    FakeRef result({&IID_IXMLDOMElement, &IID_IXMLDOMAttribute, &IID_IXMLDOMNodeList, &IID_IXMLDOMParseError});
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    qi_ptr<xmlDocument> document = fakeDocument(fake.get());
    qi_ptr<xmlNodeList> list = fakeNodeList(fake.get());

    // Brings calls with different output types into one form, since an xmlNode** doesn't convert
    // to a ptr_base**. Each lambda starts from a null local and copies it out even on failure, so
    // a null means that no object was delivered.
    struct Op { const char* method; std::function<xmlResult(ptr_base**)> call; };
    const Op ops[] = {
        {"get_firstChild", [&](ptr_base** o) { xmlNode* n = nullptr; xmlResult r = node->firstChild(&n); *o = n; return r; }},
        {"selectSingleNode", [&](ptr_base** o) { xmlNode* n = nullptr; xmlResult r = node->selectSingleNode(L"x", &n); *o = n; return r; }},
        {"selectNodes", [&](ptr_base** o) { xmlNodeList* n = nullptr; xmlResult r = node->selectNodes(L"x", &n); *o = n; return r; }},
        {"get_item", [&](ptr_base** o) { xmlNode* n = nullptr; xmlResult r = list->item(0, &n); *o = n; return r; }},
        {"getAttributeNode", [&](ptr_base** o) { xmlAttribute* n = nullptr; xmlResult r = element->getAttributeNode(L"a", &n); *o = n; return r; }},
        {"createElement", [&](ptr_base** o) { xmlElement* n = nullptr; xmlResult r = document->createElement(L"e", &n); *o = n; return r; }},
        {"get_parseError", [&](ptr_base** o) { xmlParseError* n = nullptr; xmlResult r = document->parseError(&n); *o = n; return r; }},
    };
    struct Case { HRESULT hr; bool withObject; xmlResult expected; };
    // The seven operations each run through these five cases, 35 runs in all, because a wrapper
    // may come out only when S_OK and an object arrive together.
    const Case cases[] = {
        {S_OK, true, xmlOk},
        {S_OK, false, xmlFalse},       // success without an object is never wrapped
        {S_FALSE, true, xmlFalse},     // an object along with another result is given back
        {E_FAIL, true, xmlFailed},
        {E_INVALIDARG, false, xmlInvalidArg},
    };
    for (const Op& op : ops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << op.method << " hr " << c.hr << " object " << c.withObject);
            fake->on(op.method).hr = c.hr;
            // Answers persist between cases, so the object has to be set to null explicitly when a
            // case comes without one.
            fake->on(op.method).object = c.withObject ? result.get() : nullptr;
            ptr_base* out = nullptr;
            EXPECT_EQ(c.expected, op.call(&out));
            EXPECT_EQ(c.expected == xmlOk, out != nullptr);
            // On success the wrapper holds the second reference. In the S_FALSE and E_FAIL cases
            // with an object, the fake has still added a reference while handing it out, and the
            // layer must release it: 1, 2, 1.
            EXPECT_EQ(c.expected == xmlOk ? 2 : 1, result->refs());
            // The status form passes ownership of the wrapper to the caller. Releasing it destroys
            // the wrapper and takes the result from 2 references back to 1.
            if (out)
                out->release();
            EXPECT_EQ(1, result->refs());
        }
    }
}

TEST_F(ObjectModel, StatusFormsLeaveAnObjectOutUntouchedOnFailure)
{
    FakeRef fake;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    fake->on("get_firstChild").hr = S_FALSE;
    // Only compared, never dereferenced. A value other than null is needed to tell an untouched
    // output from one that was set to null.
    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x1234);
    xmlNode* out = sentinel;
    EXPECT_EQ(xmlFalse, node->firstChild(&out));
    EXPECT_EQ(sentinel, out);
}

TEST_F(ObjectModel, BoolResultsAreTrueOnlyForVariantTrue)
{
    // VARIANT_TRUE is -1, so a raw 1 must read as false: the layer has to compare with
    // VARIANT_TRUE, not test for non-zero. The output is preset to true, which lets the
    // VARIANT_FALSE case prove a write and the E_FAIL case prove that none took place.
    struct Case { HRESULT hr; VARIANT_BOOL flag; xmlResult expected; bool value; };
    const Case cases[] = {
        {S_OK, VARIANT_TRUE, xmlOk, true},
        {S_OK, VARIANT_FALSE, xmlOk, false},
        {S_OK, 1, xmlOk, false},
        {E_FAIL, VARIANT_TRUE, xmlFailed, true},  // untouched: stays as preset
    };
    FakeRef fake;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag);
        for (const char* m : {"hasChildNodes", "get_specified"}) {
            fake->on(m).hr = c.hr;
            fake->on(m).withFlag(c.flag);
        }
        bool out = true;
        EXPECT_EQ(c.expected, node->hasChildNodes(&out));
        EXPECT_EQ(c.value, out);
        out = true;
        EXPECT_EQ(c.expected, node->specified(&out));
        EXPECT_EQ(c.value, out);
    }
}

TEST_F(ObjectModel, NodeTypesAreThePlatformTypesMinusOne)
{
    FakeRef fake;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    fake->on("get_nodeType").hr = S_OK;
    // Runs one below and two above the valid range of 1 to 12. Type 1 becomes 0 and type 12
    // becomes 11, while 0, 13 and 14 all fall to 12, the value for any other node.
    for (long domType = 0; domType <= 14; ++domType) {
        fake->on("get_nodeType").withNumber(domType);
        xmlNodeType kind = xmlOtherNode;
        ASSERT_EQ(xmlOk, node->nodeType(&kind));
        EXPECT_EQ(domType >= 1 && domType <= 12 ? domType - 1 : 12, static_cast<long>(kind)) << domType;
    }
}

TEST_F(ObjectModel, TextArgumentsReachThePlatformAsTheirText)
{
    FakeRef fake({&IID_IXMLDOMElement});
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    fake->on("put_text").hr = S_OK;
    fake->on("put_nodeValue").hr = S_OK;

    // A default VMOString is a null text and must arrive as a null BSTR, while the empty string
    // below must arrive as a BSTR of length 0.
    node->setText(vmo::VMOString());
    EXPECT_EQ(L"<null>", fake->lastCall("put_text")->texts[0]);
    node->setText(vmo::VMOString(L""));
    EXPECT_EQ(L"", fake->lastCall("put_text")->texts[0]);
    // Characters outside ASCII show that the text stays wide on its way and is not passed through
    // a narrow code page.
    node->setText(L"a\u00e9\u4e2d");
    EXPECT_EQ(L"a\u00e9\u4e2d", fake->lastCall("put_text")->texts[0]);

    // Even a null text travels as VT_BSTR with a null BSTR inside, not as VT_NULL or VT_EMPTY. The
    // cast gives the null a text type, so that the text form is called.
    node->setNodeValue(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(VT_BSTR, fake->lastCall("put_nodeValue")->vt);
    EXPECT_EQ(L"<null>", fake->lastCall("put_nodeValue")->variantText);
    node->setNodeValue(vmo::VMOString(L"v"));
    EXPECT_EQ(L"v", fake->lastCall("put_nodeValue")->variantText);

    // This method and setAttribute are left without a script. The fake records their arguments all
    // the same, and nothing but the record is checked here. The L suffix selects the integer form,
    // which sends VT_I4.
    node->setNodeTypedValue(-7L);
    EXPECT_EQ(VT_I4, fake->lastCall("put_nodeTypedValue")->vt);
    EXPECT_EQ(-7, fake->lastCall("put_nodeTypedValue")->variantNumber);
    node->setNodeTypedValue(vmo::VMOString(L"t"));
    EXPECT_EQ(VT_BSTR, fake->lastCall("put_nodeTypedValue")->vt);

    element->setAttribute(L"n", -1L);
    EXPECT_EQ(VT_I4, fake->lastCall("setAttribute")->vt);
    EXPECT_EQ(-1, fake->lastCall("setAttribute")->variantNumber);
    element->setAttribute(L"n", vmo::VMOString(L"text"));
    EXPECT_EQ(VT_BSTR, fake->lastCall("setAttribute")->vt);
    EXPECT_EQ(L"text", fake->lastCall("setAttribute")->variantText);
}

// Has the signature of SysAllocString, calling convention included, and its way of reporting lack
// of memory: a null result.
BSTR WINAPI failingAllocator(const OLECHAR*)
{
    return nullptr;
}

TEST_F(ObjectModel, TextThatCannotBeAllocatedThrowsBeforeThePlatformIsCalled)
{
    FakeRef fake({&IID_IXMLDOMElement, &IID_IXMLDOMDocument});
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    qi_ptr<xmlDocument> document = fakeDocument(fake.get());
    fake->on("put_nodeValue").hr = S_OK;

    // Installs the failing allocator when created and puts the previous one back when the test
    // body ends, even if an exception leaves it early. Later tests would otherwise inherit the
    // failure. Being declared last, it is destroyed before the holders above.
    struct AllocatorScope {
        detail::BstrAllocator previous = detail::setBstrAllocator(&failingAllocator);
        ~AllocatorScope() { detail::setBstrAllocator(previous); }
    } failing;

    // Covers calls with one text and calls with several. For those that may need more than one
    // platform call, every check below demands that not even the first has been made when the
    // allocation fails.
    const std::function<void()> calls[] = {
        [&] { node->setText(L"x"); },
        [&] { node->setNodeValue(L"x"); },
        [&] { node->selectNodes(L"x"); },
        [&] { element->childText(L"x"); },
        [&] { element->setAttribute(L"ok", vmo::VMOString(L"value")); },
        [&] { document->loadXML(L"<a/>"); },
        [&] { document->load(L"file.xml"); },
        [&] { document->insertProcessingInstructionFirst(L"t", L"d"); },
    };
    for (const auto& call : calls) {
        // Starts each call with an empty record, so that the check after it concerns this call
        // alone.
        fake->clearCalls();
        // Written out instead of using EXPECT_THROW so that the code carried by the exception can
        // be checked too.
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ATL::CAtlException& e) {
            EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(e));
        }
        // The message is built only when the check fails, that is when there is a record, so
        // front() is never asked of an empty list.
        EXPECT_TRUE(fake->calls().empty()) << fake->calls().front().method;
    }
    // A null text needs no allocation.
    EXPECT_EQ(xmlOk, node->setNodeValue(static_cast<const wchar_t*>(nullptr)));
}

} // namespace
