// The official OpenAI client against a local endpoint, for tests only: it lists the models,
// asks for a completion, one with "stream": false and one streamed, and prints what it got
// as one JSON line.
//   node openai_client.cjs BASE_URL

"use strict";

const OpenAI = require("openai");

async function main() {
  const client = new OpenAI({ baseURL: process.argv[2], apiKey: "local", maxRetries: 0, timeout: 20000 });
  const messages = [{ role: "system", content: "Translate." }, { role: "user", content: "Hello" }];
  const out = {};
  const models = await client.models.list();
  out.models = models.data.map((m) => m.id);
  const completion = await client.chat.completions.create({ model: "local", messages });
  out.completion = completion.choices[0].message.content;
  out.finish_reason = completion.choices[0].finish_reason;
  const plain = await client.chat.completions.create({ model: "local", messages, stream: false });
  out.not_streamed = plain.choices[0].message.content;
  try {
    const stream = await client.chat.completions.create({ model: "local", messages, stream: true });
    let text = "";
    for await (const chunk of stream) text += (chunk.choices[0] && chunk.choices[0].delta.content) || "";
    out.stream = { text };
  } catch (e) {
    out.stream = { status: e.status, error: e.constructor.name };
  }
  process.stdout.write(JSON.stringify(out) + "\n");
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ failed: String(e) }) + "\n");
  process.exitCode = 1;
});
