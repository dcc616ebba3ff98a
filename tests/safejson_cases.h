#pragma once

#include <QByteArray>
#include <QVector>

// Texts for the JSON parser's tests; kept apart from the test class because moc does not
// read raw string literals.
struct SafeJsonCase {
    const char *name;
    QByteArray text;
    QByteArray reference; // what Qt must give the same for; the text itself when empty
};

// Texts without a repeated key whose earlier value is an array or object.
inline QVector<SafeJsonCase> plainCases()
{
    return {
        {"object", QByteArray(R"({"a":[1,{"b":null}],"c":"x\"}"})"), {}},
        {"array", QByteArray(R"([1,2.5,-3e2,true,false,null,"s"])"), {}},
        {"empty", QByteArray(), {}},
        {"blank", QByteArray(" \n"), {}},
        {"scalar at the top", QByteArray("1"), {}},
        {"unclosed", QByteArray(R"({"a":[1)"), {}},
        {"trailing comma", QByteArray(R"({"a":1,})"), {}},
        {"garbage after", QByteArray(R"({"a":1}x)"), {}},
        {"bad escape", QByteArray(R"({"a\q":1})"), {}},
        {"bad unicode escape", QByteArray(R"({"\uZZZZ":[1],"\uZZZZ":2})"), {}},
        {"escaped byte above ASCII", QByteArray("{\"a\\\xc3\xa9\":[1],\"a\\\xc3\xa9\":2}"), {}},
        {"invalid UTF-8", QByteArray("{\"a\":\"\xc3\x28\"}"), {}},
        {"keys that differ", QByteArray(R"({"a":[1],"a\"":[2],"A":[3]})"), {}},
        {"repeated scalars", QByteArray(R"({"a":1,"a":"x","a":true})"), {}},
        {"repeated key, container last", QByteArray(R"({"a":1,"a":[1]})"), {}},
        {"repeated key in an object that never closes", QByteArray(R"({"a":[1],"a":2)"), {}},
        {"deep", QByteArray(2000, '[') + QByteArray(2000, ']'), {}},
    };
}

// A repeated key keeps its later value; the reference is the same text with the dropped
// values written as numbers of the same length, which Qt parses without losing anything.
inline QVector<SafeJsonCase> repeatedKeyCases()
{
    return {
        {"array then number", QByteArray(R"({"a":[1],"a":2})"),
            QByteArray(R"({"a":0  ,"a":2})")},
        {"three times", QByteArray(R"({"a":{"x":1},"a":[2],"a":3})"),
            QByteArray(R"({"a":0      ,"a":0  ,"a":3})")},
        {"object then object", QByteArray(R"({"a":{"x":1},"a":{"y":2}})"),
            QByteArray(R"({"a":0      ,"a":{"y":2}})")},
        {"escaped key", QByteArray(R"({"\u0061":[1],"a":2})"),
            QByteArray(R"({"\u0061":0  ,"a":2})")},
        {"in array elements", QByteArray(R"([{"a":[1],"a":2},{"b":{"c":[]},"b":{}}])"),
            QByteArray(R"([{"a":0  ,"a":2},{"b":0       ,"b":{}}])")},
        {"inside a dropped value", QByteArray(R"({"a":{"b":[1],"b":2},"a":1})"),
            QByteArray(R"({"a":0              ,"a":1})")},
        {"brackets in strings", QByteArray(R"({"a":["]}\"{"],"a":"}"})"),
            QByteArray(R"({"a":0        ,"a":"}"})")},
        {"fault after a closed object", QByteArray(R"({"b":{"a":{"x":1},"a":2}, "c":x})"),
            QByteArray(R"({"b":{"a":0      ,"a":2}, "c":x})")},
        {"unknown escape stands for its character", QByteArray(R"({"\S":[1],"S":2})"),
            QByteArray(R"({"\S":0  ,"S":2})")},
        {"unpaired surrogates are one key", QByteArray(R"({"\ud800":{"a":1},"\udc00":2})"),
            QByteArray(R"({"\ud800":0      ,"\udc00":2})")},
        {"surrogate pair against its UTF-8", QByteArray("{\"\\ud83d\\ude00\":[1],\"\xf0\x9f\x98\x80\":2}"),
            QByteArray("{\"\\ud83d\\ude00\":0  ,\"\xf0\x9f\x98\x80\":2}")},
        {"fault inside a dropped value", QByteArray(R"({"a":[1,x],"a":2})"),
            QByteArray(R"({"a":[1,x],"b":2})")},
        {"fault inside a value dropped inside one", QByteArray(R"({"a":{"b":[y],"b":2},"a":1})"),
            QByteArray(R"({"a":{"b":[y],"c":2},"c":1})")},
        {"fault before a dropped value", QByteArray(R"([x,{"a":[1],"a":2}])"),
            QByteArray(R"([x,{"a":0  ,"a":2}])")},
    };
}

// Repeated keys at several depths, for the leak checks.
inline QByteArray repeatedKeysReply()
{
    return R"({"STATS":[{"a":[1,2,3],"a":{"b":[4]},"a":5}],"STATS":[{"x":{"y":[6]},"x":7}]})";
}
