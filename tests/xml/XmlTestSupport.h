// Fixture of the XML layer's tests: COM on the test thread, and after every test no object
// of the layer and no fake platform object left alive.
#pragma once

#include "xml/vmoXML.h"
#include "xml/xmlNodeImpl.h"
#include "FakeDom.h"

#include <gtest/gtest.h>
#include <string>

class XmlTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override
    {
        EXPECT_EQ(0, vmoXML::detail::liveObjectCount()) << "XML objects left alive";
        EXPECT_EQ(0, FakeDom::liveCount()) << "fake platform objects left alive";
        CoUninitialize();
    }
};

// Which parser this run is given: wine's DLL overrides of the run decide.
enum class Parser { V40, V30, None };
Parser expectedParser();

// A new document loaded with text; fails the test when it does not load.
vmoXML::qi_ptr<vmoXML::xmlDocument> loadDocument(const wchar_t* text);

// Narrow copy of a layer text, for readable comparisons.
std::wstring str(const vmo::VMOString& s);

// Owner of a fake's creator reference.
class FakeRef
{
public:
    explicit FakeRef(std::initializer_list<const IID*> interfaces = {}) : m_fake(FakeDom::create(interfaces)) {}
    ~FakeRef() { m_fake->Release(); }
    FakeDom* operator->() const { return m_fake; }
    FakeDom* get() const { return m_fake; }

private:
    FakeRef(const FakeRef&) = delete;
    FakeRef& operator=(const FakeRef&) = delete;
    FakeDom* m_fake;
};

// Layer objects over a fake, made the way the layer makes them.
vmoXML::qi_ptr<vmoXML::xmlNode> fakeNode(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlElement> fakeElement(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlDocument> fakeDocument(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlText> fakeText(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlNodeList> fakeNodeList(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlNamedNodeMap> fakeNamedNodeMap(FakeDom* fake);
vmoXML::qi_ptr<vmoXML::xmlParseError> fakeParseError(FakeDom* fake);
