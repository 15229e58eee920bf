// Element and attribute operations, childText above all: device access reads every field of
// a listing entry through it.
#include "XmlTestSupport.h"

using namespace vmoXML;

namespace {

// Exercises elements and attributes: text lookup by expression, reading and writing attributes,
// attribute nodes and searches by tag name. Loaded documents show the normal results, and fakes
// produce the failures and prove which operations never reach the platform. The overloads
// returning a text give an empty one for an absent attribute, while those with an output argument
// return xmlFalse and leave it unchanged.
class ElementOps : public XmlTest {};

// Holds one child for each case of the lookup: plain text, an escaped non-ASCII letter that does
// not depend on the source encoding, an element without text, and nested elements.
const wchar_t kEntry[] =
    L"<file id='7' attrib='R'><name>caf\u00e9.txt</name><size>12</size><empty/>"
    L"<info><a>x</a><b>y</b></info></file>";

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. A failure is recorded and the pointer is returned for the caller to test.
qi_ptr<xmlElement> entryOf(const qi_ptr<xmlDocument>& doc)
{
    qi_ptr<xmlElement> root;
    EXPECT_EQ(xmlOk, doc->documentElement(root.put()));
    return root;
}

TEST_F(ElementOps, ChildTextReadsTheFirstSelectedElementOrNothing)
{
    qi_ptr<xmlDocument> doc = loadDocument(kEntry);
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> entry = entryOf(doc);
    ASSERT_TRUE(entry);
    struct Case { const wchar_t* expression; const wchar_t* expected; };
    const Case cases[] = {
        {L"name", L"caf\u00e9.txt"},
        {L"size", L"12"},
        {L"info", L"xy"},      // the text of nested elements
        {L"missing", L""},
        {L"empty", L""},
        {L"@id", L""},         // an attribute is no element
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.expression)));
        // A missing element, an empty one and a match that is no element all read the same, so a
        // caller who must tell them apart cannot use childText.
        vmo::VMOString text = entry->childText(c.expression);
        ASSERT_NE(nullptr, text.GetWide()) << "never a null text";
        EXPECT_EQ(c.expected, str(text));
    }

    // Failures of the platform also read as an empty text.
    FakeRef fake({&IID_IXMLDOMElement});
    FakeRef found({&IID_IXMLDOMElement});
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    fake->on("selectSingleNode").hr = E_FAIL;
    // An object is supplied along with the failure, so the empty text must follow from the status.
    fake->on("selectSingleNode").object = found.get();
    EXPECT_EQ(L"", str(element->childText(L"x")));
    fake->on("selectSingleNode").hr = S_OK;
    // Now the element is found but its text cannot be read. The text set on the fake must be
    // dropped; the last step changes only this status and then receives it.
    found->on("get_text").hr = E_FAIL;
    found->on("get_text").withText(L"not this");
    EXPECT_EQ(L"", str(element->childText(L"x")));
    found->on("get_text").hr = S_OK;
    EXPECT_EQ(L"not this", str(element->childText(L"x")));
    // Two selections handed this element out, and both references have been returned.
    EXPECT_EQ(1, found->refs());
}

TEST_F(ElementOps, AttributesAreReadWrittenAndRemoved)
{
    qi_ptr<xmlDocument> doc = loadDocument(kEntry);
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> entry = entryOf(doc);
    ASSERT_TRUE(entry);
    EXPECT_EQ(L"file", str(entry->tagName()));
    EXPECT_EQ(L"7", str(entry->getAttribute(L"id")));

    // The earlier value shows that an absent attribute does not clear the string.
    vmo::VMOString out(L"before");
    EXPECT_EQ(xmlFalse, entry->getAttribute(L"absent", out));
    EXPECT_EQ(L"before", str(out));
    EXPECT_EQ(L"", str(entry->getAttribute(L"absent")));

    // The long argument selects the numeric overload, and the number reads back as the text "-1".
    EXPECT_EQ(xmlOk, entry->setAttribute(L"n", -1L));
    EXPECT_EQ(L"-1", str(entry->getAttribute(L"n")));
    EXPECT_EQ(xmlOk, entry->setAttribute(L"t", vmo::VMOString(L"text")));
    EXPECT_EQ(L"text", str(entry->getAttribute(L"t")));
    EXPECT_EQ(xmlOk, entry->removeAttribute(L"t"));
    EXPECT_EQ(xmlFalse, entry->getAttribute(L"t", out));

    xmlAttribute* sentinel = reinterpret_cast<xmlAttribute*>(0x10);
    xmlAttribute* attributeOut = sentinel;
    EXPECT_EQ(xmlFalse, entry->getAttributeNode(L"absent", &attributeOut));
    EXPECT_EQ(sentinel, attributeOut);
    EXPECT_TRUE(entry->getAttributeNode(L"absent").isEmpty());

    qi_ptr<xmlAttribute> attrib = entry->getAttributeNode(L"attrib");
    ASSERT_TRUE(attrib);
    EXPECT_EQ(L"attrib", str(attrib->name()));
    EXPECT_EQ(L"R", str(attrib->value()));
    // The attribute node is the element's own, so the new value is seen through the element
    // without setting it again.
    EXPECT_EQ(xmlOk, attrib->setValue(L"RH"));
    EXPECT_EQ(L"RH", str(entry->getAttribute(L"attrib")));
}

TEST_F(ElementOps, AttributeNodeChangesAreRefusedWithoutTouchingAnything)
{
    FakeRef fake({&IID_IXMLDOMElement, &IID_IXMLDOMAttribute});
    qi_ptr<xmlElement> element = fakeElement(fake.get());
    qi_ptr<xmlAttribute> attribute{qi_ptr<xmlNode>(fakeNode(fake.get()))};
    ASSERT_TRUE(attribute);
    xmlAttribute* sentinel = reinterpret_cast<xmlAttribute*>(0x10);
    xmlAttribute* out = sentinel;
    // Forgets whatever was recorded while the wrappers were made, so the final check sees only the
    // refused calls.
    fake->clearCalls();
    EXPECT_EQ(xmlFailed, element->setAttributeNode(attribute.get(), &out));
    EXPECT_EQ(xmlFailed, element->removeAttributeNode(attribute.get(), &out));
    // Null arguments get the same xmlFailed as valid ones, so the refusal does not depend on what
    // is passed.
    EXPECT_EQ(xmlFailed, element->setAttributeNode(nullptr, nullptr));
    EXPECT_EQ(sentinel, out);
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(ElementOps, ElementSearchesMakeNewListsEachTime)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<r><e/><x><e/></x><e/></r>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlElement> root = entryOf(doc);
    qi_ptr<xmlNodeList> first = root->getElementsByTagName(L"e");
    qi_ptr<xmlNodeList> second = root->getElementsByTagName(L"e");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    // Two are direct children and one lies inside x, so the search covers descendants at any
    // depth. No match gives a list of length 0, not an empty pointer.
    EXPECT_EQ(3, first->length());
    EXPECT_EQ(0, root->getElementsByTagName(L"none")->length());
}

} // namespace
