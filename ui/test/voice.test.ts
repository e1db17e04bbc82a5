import { describe, expect, it } from "vitest";
import { insertAt, routeVoiceText } from "../src/tabs/voice/route";
import { choosePreset, presetOf } from "../src/tabs/voice/VoiceSettings";

describe("dictated text routing", () => {
  const cases: [string, string, string][] = [
    ["Задача купить молоко завтра в 10", "task", "купить молоко завтра в 10"],
    ["напомни, позвонить маме", "task", "позвонить маме"],
    ["Remind me to water the plants", "task", "water the plants"],
    ["to-do: report", "task", "report"],
    ["Task", "task", ""],
    ["Meeting about the release tomorrow at 15:00", "meeting", "Meeting about the release tomorrow at 15:00"],
    ["созвон — в пятницу", "meeting", "созвон — в пятницу"],
    ["calling home", "text", "calling home"],
    ["Ask what is DNS", "ask", "what is DNS"],
    ["Вопрос: что такое DNS?", "ask", "что такое DNS?"],
    ["напиши письмо Ивану про отпуск", "letter", "Ивану про отпуск"],
    ["Write an email to the team", "letter", "to the team"],
    ["e-mail. hello", "letter", "hello"],
    ["письмо", "letter", ""],
    ["письмом отправил", "text", "письмом отправил"],
    ["просто текст", "text", "просто текст"],
  ];
  for (const [text, kind, rest] of cases)
    it(text, () => {
      expect(routeVoiceText(text)).toEqual({ kind, rest });
    });
});

describe("inserting into a field", () => {
  it("adds a blank only where the text would run into a word", () => {
    expect(insertAt("hello", 5, 5, "world")).toEqual({ value: "hello world", caret: 11 });
    expect(insertAt("hello ", 6, 6, "world")).toEqual({ value: "hello world", caret: 11 });
    expect(insertAt("", 0, 0, "x")).toEqual({ value: "x", caret: 1 });
    expect(insertAt("a-b", 1, 2, "+")).toEqual({ value: "a +b", caret: 3 });
  });
});

describe("cloud presets", () => {
  it("an unknown key is the custom entry; custom keeps the previous address and model", () => {
    expect(presetOf("nope").key).toBe("custom");
    const groq = choosePreset("groq", { voiceCloudBase: "", voiceCloudModel: "" });
    expect(groq.voiceCloudModel).toBe("whisper-large-v3-turbo");
    expect(
      choosePreset("custom", { voiceCloudBase: groq.voiceCloudBase, voiceCloudModel: groq.voiceCloudModel }),
    ).toEqual({
      voiceCloudPreset: "custom",
      voiceCloudBase: groq.voiceCloudBase,
      voiceCloudModel: "whisper-large-v3-turbo",
    });
  });
});
